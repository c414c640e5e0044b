// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Every reason a request, a course or a track file can fail for, as the person
// using the program is told it. Code names a kind; describe_failure alone
// words it, so the window and the command line say the same thing.
enum class failure_kind {
    http_status,         // an answer of 400 or more; worded with its status
    timed_out,
    host_not_found,
    cannot_connect,
    proxy_unreachable,
    proxy_refused,       // the proxy answered 407, or refused a tunnel; worded with its status
    insecure_connection,          // a TLS handshake that failed for another reason than those below
    certificate_untrusted,        // signed by no authority trusted here, or by itself
    certificate_expired,
    certificate_not_yet_valid,
    certificate_name_mismatch,    // issued for another host name than the one asked for
    tls_version_refused,          // no TLS version in common that is still safe
    client_certificate_required,  // the server lets in only clients with a certificate, which the program has none of
    too_many_redirects,
    bad_address,
    corrupt_data,
    too_large,
    answer_head_too_large,  // the header lines of an answer run past what a browser takes
    web_page_not_audio,  // a track answered with an HTML page: a login, error or portal page
    empty_body,          // a track answered with no bytes at all
    transfer_cut,
    cannot_create_file,
    file_not_writable,    // no permission to make or write a track file
    file_read_only,       // the track file's file system is mounted read-only
    too_many_open_files,  // the process or the system ran out of file descriptors
    cannot_write_file,
    disk_full,
    not_a_regular_file,  // a FIFO, socket, device or folder stands where a track file goes
    name_refused,        // the file system does not take the file's name
    cannot_create_folder,
    folder_name_taken,    // something that is not a folder has the course's name
    folder_not_writable,
    folder_read_only,
    folder_disk_full,
    folder_not_readable,  // what it holds cannot be listed
    save_folder_missing,  // the folder courses are to go in is not there (a stick taken out), and is not made
    course_folder_gone,   // the course folder went away while its tracks were saved
    page_not_utf8,
    no_track_list,
    page_without_title,
    track_list_unreadable,
    track_without_address,  // a title in the track list has no address
    no_tracks,              // the track list lists nothing: a login or portal page in its place
    tag_writer_missing,     // tags were asked for, and the program's part that writes them is not installed
    cookie_file_unreadable,   // the cookies file the job was given is gone or cannot be read
    cookie_file_empty,        // the cookies file holds no cookie line
    download_failed,
};

// The short text a person sees, e.g. "HTTP 404" or "连接超时", or, for a request
// tried more than once, "HTTP 503（已尝试5次）".
std::string describe_failure(failure_kind kind, long http_status = 0, int attempts = 1);
