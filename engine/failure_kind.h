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
    insecure_connection,
    too_many_redirects,
    bad_address,
    corrupt_data,
    too_large,
    transfer_cut,
    cannot_create_file,
    cannot_write_file,
    disk_full,
    cannot_create_folder,
    page_not_utf8,
    no_track_list,
    track_list_unreadable,
    download_failed,
};

// The short text a person sees, e.g. "HTTP 404" or "连接超时".
std::string describe_failure(failure_kind kind, long http_status = 0);
