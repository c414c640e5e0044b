// The ten transfers of a course, driven from one thread on one libcurl multi
// handle: one thread waking once for whatever of the ten has arrived costs
// less CPU than ten threads each waking for its own answer. libcurl is told
// which socket is ready (its socket interface on an epoll set), since asking
// it to look at every transfer after each wake-up costs a poll of all ten.
#include "engine/run/download_run.h"

#include "engine/disk/body_spool.h"
#include "engine/disk/created_files.h"
#include "engine/disk/unique_fd.h"
#include "engine/course/download_address.h"
#include "engine/errors.h"
#include "engine/run/job_thread.h"
#include "engine/net/retry_policy.h"
#include "engine/net/curl_handles.h"
#include "engine/net/retrying_get.h"

#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t k_tracks_at_once = 10;

// Bodies this large are placed on a thread of their own: writing a megabyte
// into the page cache would hold up the other nine transfers meanwhile.
constexpr std::uint64_t k_placed_apart_bytes = 256u << 10;
constexpr std::size_t k_most_bodies_to_place = 10;

// The longest the loop sleeps without looking at the stop flag; a stop also
// wakes it at once.
constexpr long k_longest_sleep_ms = 1000;

using clock_type = std::chrono::steady_clock;

// A login, error or portal page served where a track should be: no track is
// HTML, whatever else its type says.
bool is_web_page(std::string_view content_type)
{
    std::string_view media_type = content_type.substr(0, content_type.find(';'));
    while (!media_type.empty() && (media_type.back() == ' ' || media_type.back() == '\t'))
        media_type.remove_suffix(1);
    constexpr std::string_view k_html = "text/html";
    if (media_type.size() != k_html.size())
        return false;
    for (std::size_t i = 0; i < k_html.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(media_type[i])) != k_html[i])
            return false;
    return true;
}


} // namespace

// One of the ten places a track is fetched in: its client, kept from track to
// track for its settings, and while a track is under way, its file, its body
// and the tries of its GET.
struct download_run::transfer_slot {
    std::unique_ptr<http_client> client;
    bool busy = false;
    // Whether the client's handle is in the multi handle, receiving.
    bool receiving = false;
    track item;
    std::string file_name;
    std::string download_address;
    opened_track_file opened;
    // Whether the track's file was opened (and maybe made) for this track,
    // so a track that fails removes it again while it is empty.
    bool file_opened = false;
    std::unique_ptr<body_spool> body;
    std::uint64_t body_size = 0;
    body_target target;
    std::unique_ptr<retrying_get> get;
    // Tries of the whole track made because the process ran out of file
    // descriptors outside the request (opening the file, spooling the body).
    int descriptor_tries = 0;
    // When the next try starts: a wait between tries.
    std::optional<clock_type::time_point> next_try_at;
    // Whether that try is of the whole track (opening its file again) rather
    // than of its GET.
    bool whole_track_again = false;
};

class download_run::transfer_loop {
public:
    explicit transfer_loop(download_run& owner)
        : owner_(owner), ready_sockets_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          multi_(curl_multi_init())
    {
        if (!multi_)
            throw fetch_error(failure_kind::download_failed, "cannot create an HTTP multi handle");
        if (!ready_sockets_ || !wake_)
            throw fetch_error(errno == EMFILE || errno == ENFILE ? failure_kind::too_many_open_files
                                                                 : failure_kind::download_failed,
                              "cannot wait for the transfers' sockets");
        epoll_event wake_event{};
        wake_event.events = EPOLLIN;
        wake_event.data.fd = wake_.get();
        if (epoll_ctl(ready_sockets_.get(), EPOLL_CTL_ADD, wake_.get(), &wake_event) != 0)
            throw fetch_error(failure_kind::download_failed, "cannot wait for the transfers' sockets");
        curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, on_socket);
        curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
        // A kept connection for every slot: with fewer, a slot waiting
        // between tries would close one that another slot opens again.
        curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(k_tracks_at_once));
        // One connection per track, as ten separate downloads make: a server
        // speaking HTTP/2 would otherwise carry all ten on one.
        curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
        std::lock_guard lock(owner_.loop_mutex_);
        owner_.transfers_wake_fd_ = wake_.get();
    }

    ~transfer_loop()
    {
        {
            std::lock_guard lock(owner_.loop_mutex_);
            owner_.transfers_wake_fd_ = -1;
        }
        for (auto& slot : slots_)
            if (slot.receiving)
                curl_multi_remove_handle(multi_.get(), slot.client->curl_handle());
    }

    void run()
    {
        for (;;) {
            place_received_bodies();
            if (owner_.stopped_) {
                abandon_all();
                return;
            }
            start_due_tries();
            start_due_placements();
            fill_free_slots();
            // With no slot taken and no body holding the queue back, the
            // queue is empty; every body is in its file once none is being
            // placed or waits to be placed again.
            if (std::none_of(slots_.begin(), slots_.end(), [](const transfer_slot& slot) { return slot.busy; })
                && bodies_to_place_ == 0 && received_bodies_.empty() && !placements_waiting())
                return;
            run_due_timers();
            // A slot that came free sends its next request before the body
            // it received is placed, and before any sleep: with answers that
            // come together, the last of them would otherwise wait for the
            // placing of all the others.
            if (take_ended_transfers() > 0) {
                start_due_tries();
                fill_free_slots();
                run_due_timers();
                continue;
            }
            if (owner_.stopped_)
                continue;
            wait_for_sockets();
        }
    }

private:
    // libcurl asks for a socket to be watched for reading or writing, or no more.
    static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void* watched)
    {
        auto& loop = *static_cast<transfer_loop*>(user);
        const int set = loop.ready_sockets_.get();
        if (what == CURL_POLL_REMOVE) {
            epoll_ctl(set, EPOLL_CTL_DEL, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
        event.data.fd = socket;
        if (watched) {
            if (epoll_ctl(set, EPOLL_CTL_MOD, socket, &event) == 0 || errno != ENOENT)
                return 0;
        }
        // A socket closed without being let go, whose number came back,
        // is still watched: it is changed rather than added.
        if (epoll_ctl(set, EPOLL_CTL_ADD, socket, &event) != 0 && errno == EEXIST)
            epoll_ctl(set, EPOLL_CTL_MOD, socket, &event);
        curl_multi_assign(loop.multi_.get(), socket, &loop);
        return 0;
    }

    // libcurl's deadlines (a request to send at once, connect and stall
    // limits) are asked for rather than told through its timer callback,
    // which is not called again for a deadline it has told of once: one that
    // has not quite passed when looked at would then wait for the next answer.
    void run_due_timers()
    {
        long wait = -1;
        curl_multi_timeout(multi_.get(), &wait);
        if (wait != 0)
            return;
        int running = 0;
        curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
    }

    // Sleeps until a socket is ready, a deadline passes or the loop is woken,
    // and hands libcurl what is ready.
    void wait_for_sockets()
    {
        std::array<epoll_event, k_tracks_at_once + 6> events;
        const int ready = epoll_wait(ready_sockets_.get(), events.data(), static_cast<int>(events.size()), sleep_ms());
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_.get()) {
                std::uint64_t wakes = 0;
                [[maybe_unused]] const auto drained = read(fd, &wakes, sizeof wakes);
                continue;
            }
            const std::uint32_t happened = events[i].events;
            int action = ((happened & EPOLLIN) ? CURL_CSELECT_IN : 0) | ((happened & EPOLLOUT) ? CURL_CSELECT_OUT : 0);
            if (action == 0)
                action = CURL_CSELECT_ERR;
            int running = 0;
            curl_multi_socket_action(multi_.get(), fd, action, &running);
        }
        run_due_timers();
    }

    long sleep_ms()
    {
        long wait = k_longest_sleep_ms;
        long curl_wait = -1;
        curl_multi_timeout(multi_.get(), &curl_wait);
        if (curl_wait >= 0)
            wait = std::min(wait, curl_wait);
        const auto now = clock_type::now();
        for (const auto& slot : slots_) {
            if (!slot.next_try_at)
                continue;
            const auto until = std::chrono::ceil<std::chrono::milliseconds>(*slot.next_try_at - now).count();
            wait = std::min<long>(wait, std::max<long>(until, 0));
        }
        std::lock_guard lock(placements_due_mutex_);
        for (const auto& waiting : placements_due_) {
            const auto until = std::chrono::ceil<std::chrono::milliseconds>(waiting.at - now).count();
            wait = std::min<long>(wait, std::max<long>(until, 0));
        }
        return wait;
    }

    // Tracks are taken in the script's order, each as a slot comes free.
    void fill_free_slots()
    {
        // Bodies are received faster than they are written out: past this
        // many waiting, no track starts until one is placed, so the bodies
        // held stay bounded and their buffers go round.
        if (bodies_to_place_ >= k_most_bodies_to_place)
            return;
        for (auto& slot : slots_) {
            while (!slot.busy && !owner_.stopped_) {
                std::optional<track> item = owner_.tracks.try_take();
                if (!item)
                    return;
                start_track(slot, std::move(*item));
            }
        }
    }

    void start_track(transfer_slot& slot, track item)
    {
        // The title stands in for the name should making the name fail.
        std::string file_name = item.title;
        try {
            file_name = owner_.track_file_name(item, owner_.track_names_);
        } catch (...) {
            owner_.note_failure(item, file_name, describe_failure(failure_kind::download_failed));
            owner_.end_track();
            return;
        }
        if (owner_.files_with_data_.contains(file_name)) {
            ++owner_.skipped_count_;
            owner_.end_track();
            return;
        }
        ++owner_.in_flight_count_;
        slot.busy = true;
        slot.item = std::move(item);
        slot.file_name = std::move(file_name);
        slot.descriptor_tries = 0;
        begin_whole_track(slot);
    }

    void begin_whole_track(transfer_slot& slot)
    {
        slot.whole_track_again = false;
        slot.next_try_at.reset();
        try {
            if (!slot.client)
                slot.client = std::make_unique<http_client>(owner_.settings_.http);
            slot.download_address = make_download_address(slot.item.address);
            slot.opened = owner_.open_file_for(slot.item, slot.file_name);
            slot.file_opened = true;
            slot.body = std::make_unique<body_spool>(owner_.folder);
            slot.body_size = 0;
            slot.target = body_target_for(slot);
            slot.get = std::make_unique<retrying_get>(owner_.settings_.retries, slot.download_address,
                                                      owner_.download_headers, owner_.settings_.max_track_bytes,
                                                      slot.target);
            begin_try(slot);
        } catch (...) {
            fail_try(slot, std::current_exception());
        }
    }

    body_target body_target_for(transfer_slot& slot)
    {
        body_target target;
        target.write = [&slot, this](std::string_view piece) {
            slot.body->write(piece);
            slot.body_size += piece.size();
            owner_.bytes_received_ += piece.size();
        };
        target.restart = [&slot] {
            slot.body->restart();
            slot.body_size = 0;
        };
        target.expect_length = [&slot](std::uint64_t length) { slot.body->reserve(length); };
        target.check_head = [&slot](const answer_head& head) {
            if (is_web_page(head.content_type))
                throw fetch_error(failure_kind::web_page_not_audio,
                                  slot.download_address + ": answered with a web page");
        };
        // Tracks are asked for without coding: whatever coding the answer
        // names anyway, its bytes are the track's.
        target.unknown_codings = unknown_coding::keep_as_sent;
        return target;
    }

    void begin_try(transfer_slot& slot)
    {
        slot.next_try_at.reset();
        slot.get->begin_try(*slot.client);
        CURL* handle = slot.client->curl_handle();
        curl_easy_setopt(handle, CURLOPT_PRIVATE, &slot);
        if (curl_multi_add_handle(multi_.get(), handle) != CURLM_OK)
            throw fetch_error(failure_kind::download_failed, slot.download_address + ": cannot start the transfer");
        slot.receiving = true;
    }

    void start_due_tries()
    {
        const auto now = clock_type::now();
        for (auto& slot : slots_) {
            if (!slot.next_try_at || *slot.next_try_at > now)
                continue;
            if (slot.whole_track_again) {
                begin_whole_track(slot);
                continue;
            }
            try {
                begin_try(slot);
            } catch (...) {
                fail_try(slot, std::current_exception());
            }
        }
    }

    int take_ended_transfers()
    {
        int ended = 0;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* handle = message->easy_handle;
            const CURLcode code = message->data.result;
            void* slot_address = nullptr;
            curl_easy_getinfo(handle, CURLINFO_PRIVATE, &slot_address);
            curl_multi_remove_handle(multi_.get(), handle);
            auto& slot = *static_cast<transfer_slot*>(slot_address);
            slot.receiving = false;
            end_try(slot, code);
            ++ended;
        }
        return ended;
    }

    void end_try(transfer_slot& slot, CURLcode code)
    {
        try {
            if (const auto wait = slot.get->end_try(*slot.client, code)) {
                slot.next_try_at = clock_type::now() + *wait;
                return;
            }
            if (slot.body_size == 0)
                throw fetch_error(failure_kind::empty_body, slot.download_address + ": answered with no bytes");
        } catch (...) {
            fail_try(slot, std::current_exception());
            return;
        }
        place(slot);
    }

    // A body received whole, on its way into its file.
    struct placement {
        std::unique_ptr<body_spool> body;
        std::uint64_t body_size = 0;
        unique_fd track_fd;
        track item;
        std::string file_name;
        // Tries of placing it made so far.
        int tries = 0;
    };
    // A placement that ran out of file descriptors, to be tried again.
    struct due_placement {
        clock_type::time_point at;
        std::shared_ptr<placement> taken;
    };

    // The body is whole: into its file, here or on the placing thread, and
    // the slot is free for the next track.
    void place(transfer_slot& slot)
    {
        slot.get.reset();
        slot.file_opened = false;
        // Shared, as a job is copied; only one copy ever runs.
        auto taken = std::make_shared<placement>(placement{std::move(slot.body), slot.body_size,
                                                           std::move(slot.opened.fd), std::move(slot.item),
                                                           std::move(slot.file_name)});
        slot.busy = false;
        start_placing(std::move(taken));
    }

    void start_placing(std::shared_ptr<placement> taken)
    {
        if (taken->body_size < k_placed_apart_bytes) {
            received_bodies_.push_back([this, taken] { place_body(taken); });
            return;
        }
        ++bodies_to_place_;
        placer_.run([this, taken] {
            place_body(taken);
            --bodies_to_place_;
            owner_.wake_transfers();
        });
    }

    // On the loop's thread for a small body, on the placing thread for a
    // large one. A placement that finds no file descriptor free is tried
    // again after a wait, as a request would be; the body waits with it.
    void place_body(const std::shared_ptr<placement>& taken)
    {
        std::exception_ptr failure;
        try {
            taken->body->place_into(taken->file_name, std::move(taken->track_fd));
        } catch (const engine_error& error) {
            const int tries = ++taken->tries;
            if (error.kind() == failure_kind::too_many_open_files && tries < owner_.settings_.retries.max_attempts
                && place_again_later(taken))
                return;
            failure = tries > 1 ? std::make_exception_ptr(engine_error(error.kind(), error.what(), 0, tries))
                                : std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        // The body's buffer goes back to the spares before the next track starts.
        taken->body.reset();
        if (failure)
            remove_unused_track_file(owner_.folder, taken->file_name);
        end_track(taken->item, taken->file_name, failure);
    }

    // False once the loop has stopped taking placements back.
    bool place_again_later(const std::shared_ptr<placement>& taken)
    {
        {
            std::lock_guard lock(placements_due_mutex_);
            if (placements_closed_)
                return false;
            placements_due_.push_back(
                {clock_type::now() + backoff_wait(taken->tries, owner_.settings_.retries), taken});
        }
        owner_.wake_transfers();
        return true;
    }

    void start_due_placements()
    {
        std::vector<std::shared_ptr<placement>> due;
        {
            std::lock_guard lock(placements_due_mutex_);
            const auto now = clock_type::now();
            std::erase_if(placements_due_, [&](due_placement& waiting) {
                if (waiting.at > now)
                    return false;
                due.push_back(std::move(waiting.taken));
                return true;
            });
        }
        for (auto& taken : due)
            start_placing(std::move(taken));
    }

    bool placements_waiting()
    {
        std::lock_guard lock(placements_due_mutex_);
        return !placements_due_.empty();
    }

    void place_received_bodies()
    {
        // A placement tried again may add to the list while it is walked.
        std::vector<std::function<void()>> received;
        received.swap(received_bodies_);
        for (auto& placing : received)
            placing();
    }

    // A try failed: the track is tried again after a wait when the process
    // ran out of file descriptors outside its request, and otherwise ends.
    void fail_try(transfer_slot& slot, std::exception_ptr failure)
    {
        drop_track_state(slot);
        try {
            std::rethrow_exception(failure);
        } catch (const engine_error& error) {
            // A request that ran out of descriptors was already tried again.
            const bool descriptors = error.kind() == failure_kind::too_many_open_files && error.attempts() <= 1;
            if (descriptors && ++slot.descriptor_tries < owner_.settings_.retries.max_attempts) {
                // The kept-alive connection is a descriptor the others may need.
                slot.client.reset();
                slot.whole_track_again = true;
                slot.next_try_at = clock_type::now() + backoff_wait(slot.descriptor_tries, owner_.settings_.retries);
                return;
            }
            if (descriptors)
                failure = std::make_exception_ptr(
                    engine_error(error.kind(), error.what(), 0, slot.descriptor_tries));
        } catch (...) {
        }
        slot.busy = false;
        slot.next_try_at.reset();
        end_track(slot.item, slot.file_name, failure);
    }

    // What a track that will not be placed holds goes: its GET, its body, and
    // its file while this track made it and it is still empty.
    void drop_track_state(transfer_slot& slot)
    {
        slot.get.reset();
        slot.body.reset();
        slot.opened = {};
        if (slot.file_opened)
            remove_unused_track_file(owner_.folder, slot.file_name);
        slot.file_opened = false;
    }

    void end_track(const track& item, const std::string& file_name, std::exception_ptr failure)
    {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const engine_error& error) {
                owner_.note_failure(item, file_name, error.reason());
            } catch (...) {
                owner_.note_failure(item, file_name, describe_failure(failure_kind::download_failed));
            }
        }
        --owner_.in_flight_count_;
        owner_.end_track();
    }

    // A stopped course: transfers and waits end where they are, counted
    // neither as ended nor as failed; bodies being placed finish.
    void abandon_all()
    {
        std::vector<due_placement> waiting;
        {
            std::lock_guard lock(placements_due_mutex_);
            placements_closed_ = true;
            waiting.swap(placements_due_);
        }
        for (auto& placing : waiting) {
            placing.taken->body.reset();
            remove_unused_track_file(owner_.folder, placing.taken->file_name);
            --owner_.in_flight_count_;
            owner_.tracks.mark_ended();
        }
        for (auto& slot : slots_) {
            if (!slot.busy)
                continue;
            if (slot.receiving) {
                curl_multi_remove_handle(multi_.get(), slot.client->curl_handle());
                slot.receiving = false;
            }
            drop_track_state(slot);
            slot.busy = false;
            slot.next_try_at.reset();
            --owner_.in_flight_count_;
            owner_.tracks.mark_ended();
        }
    }

    download_run& owner_;
    // The sockets libcurl asked to be watched, and the wake-up; before the
    // multi handle, whose clean-up lets its sockets go.
    unique_fd ready_sockets_;
    unique_fd wake_;
    curl_multi_ptr multi_;
    std::array<transfer_slot, k_tracks_at_once> slots_;
    std::atomic<std::size_t> bodies_to_place_{0};
    // Small bodies received whole, placed here once the next requests are out.
    std::vector<std::function<void()>> received_bodies_;
    std::mutex placements_due_mutex_;
    // Guarded by placements_due_mutex_: placements waiting to be tried
    // again, and whether a stop has ended taking them.
    std::vector<due_placement> placements_due_;
    bool placements_closed_ = false;
    // Last: its destructor waits for the bodies still being placed, which
    // use the rest.
    job_thread placer_;
};

void download_run::save_queued_tracks()
{
    transfer_loop loop(*this);
    loop.run();
}

void download_run::wake_transfers()
{
    std::lock_guard lock(loop_mutex_);
    if (transfers_wake_fd_ < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter already wakes the loop.
    [[maybe_unused]] const auto written = write(transfers_wake_fd_, &one, sizeof one);
}

void download_run::end_track()
{
    const std::size_t ended = ++ended_count_;
    if (on_track_ended_)
        on_track_ended_(ended);
    tracks.mark_ended();
}
