// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/course_settings.h"
#include "engine/course/track.h"
#include "engine/disk/body_spool.h"
#include "engine/disk/track_placement.h"
#include "engine/net/http.h"
#include "engine/net/retrying_get.h"
#include "engine/run/body_placer.h"
#include "engine/run/receive_pacer.h"
#include "engine/run/run_progress.h"
#include "engine/run/track_files.h"
#include "engine/run/track_tag.h"
#include "engine/run/transfer_failure.h"
#include "engine/run/transfer_loop.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// A track that ended without a body to place.
struct failed_track {
    track item;
    std::string file_name;
    transfer_failure failure;
};

// What became of a track at a step of its transfer: its body was received
// whole, or it failed; nothing while it goes on.
using track_end = std::variant<received_track, failed_track>;

// What every transfer of a course shares.
struct transfer_context {
    const course_settings& settings;
    const header_set& download_headers;
    const track_files& files;
    run_progress& progress;
    transfer_loop& loop;
    // What the tags ahead of first bodies share; null when tracks get none.
    const course_tagging* tagging = nullptr;
    // The course's rate, which every transfer's pieces take from; null for none.
    receive_pacer* pacer = nullptr;
};

// One of the places a track is fetched in, and the track it fetches: its
// client (kept from track to track for its settings and its connection), its
// file, its body and the tries of its GET. Driven by whoever drives the loop:
// each step says what became of the track, and the transfer is free again
// once it has ended.
class track_transfer {
public:
    enum class state {
        // No track.
        free,
        // The track's GET is in the loop.
        receiving,
        // The GET failed for a passing reason; it is tried again at try_at().
        waiting_to_try,
        // The process ran out of file descriptors outside the request (the
        // file, the body's spool): the whole track starts again at try_at().
        waiting_to_reopen,
    };

    explicit track_transfer(const transfer_context& context);
    // A transfer still waiting to try again leaves the progress's count of them.
    ~track_transfer();
    track_transfer(const track_transfer&) = delete;
    track_transfer& operator=(const track_transfer&) = delete;

    state current() const { return state_; }
    bool busy() const { return state_ != state::free; }
    // When the wait of waiting_to_try or waiting_to_reopen ends.
    std::chrono::steady_clock::time_point try_at() const { return try_at_; }

    // Takes `item` up, its file to be `file_name`: opens the file and starts
    // the GET. Call only while free.
    std::optional<track_end> start(track item, std::string file_name);

    // The GET's transfer ended with `result`; call only while receiving.
    std::optional<track_end> transfer_ended(CURLcode result);

    // Starts the next try, or the whole track again, once try_at() has
    // passed; call only while waiting.
    std::optional<track_end> try_again();

    // Whether its transfer waits for the course's rate to let its next piece in.
    bool paused() const { return paused_; }
    // Lets a paused transfer go on; its piece is asked for again at once.
    void resume();

    // Lets go of the track where it stands, for a stop: its transfer ends,
    // and what it made goes, an empty file it created included.
    void abandon();

    // The transfer whose easy handle is `handle`.
    static track_transfer& of(CURL* handle);

private:
    // The one place the state changes; keeps the progress's count of tracks
    // waiting to try again.
    void set_state(state next, std::chrono::steady_clock::time_point try_at = {});
    std::optional<track_end> begin_whole_track();
    void begin_try();
    std::optional<track_end> fail(transfer_failure failure);
    track_end body_received();
    body_target make_body_target();
    // How the track's body is fronted as its file's first: by its tag, when
    // tracks are tagged.
    front_maker make_front() const;
    // What a track that will not be placed holds goes: its GET, its body, and
    // its file while this track made it and it is still empty.
    void drop_track_state();

    const transfer_context& context_;
    state state_ = state::free;
    std::chrono::steady_clock::time_point try_at_;
    std::unique_ptr<http_client> client_;
    track item_;
    std::string file_name_;
    std::string download_address_;
    opened_track_file opened_;
    // Whether the track's file was opened (and maybe made) for this track,
    // so a track that fails removes it again while it is empty.
    bool file_opened_ = false;
    std::unique_ptr<body_spool> body_;
    std::uint64_t body_size_ = 0;
    body_target target_;
    std::unique_ptr<retrying_get> get_;
    // Tries of the whole track made because the process ran out of file
    // descriptors outside the request.
    int descriptor_tries_ = 0;
    bool paused_ = false;
};
