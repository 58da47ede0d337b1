/*
 * Tests the X11 clipboard in both directions on a private Xvfb server: text offered by our process
 * is read by xclip or a hand-written client, and text owned by them is read by our process.
 * EventLoop plays the window layer, passing selection and property events to the x11 handlers
 * while a test waits. SecondClient scripts the other end, often from a thread, so it can refuse,
 * stall or send in pieces; those threads are joined before the test looks at what they recorded.
 * The fixture starts the x11 layer anew for each test, while the server lasts for the whole
 * process.
 */
#include "os/Platform.h"
#include "x11/Clipboard.h"
#include "x11/Display.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

// The layer's own state, to see inside a read; after gtest, whose names Xlib's macros would spoil.
#include "x11/ClipboardState.h"
#include "x11/X11State.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this. Xclip copies it to build the child's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using os::ClipboardReadResult;
using os::ClipboardReadStatus;
using os::kClipboardTextLimit;
using Clock = std::chrono::steady_clock;

// Every test process gets a display of its own: the clipboard is server-wide, and tests of other
// processes must not take it away mid-transfer.
const std::string& clipboardDisplay() {
    // Started by the first call and kept until the process ends. If the start failed, every later
    // call throws the same error, because the static is not built again.
    static x11_test::ServerProcess server = x11_test::ServerProcess::xvfb();
    if (!server.running()) throw std::runtime_error(server.error());
    return server.display();
}

// The 0 means the atom is created if it does not exist yet. Waits for the reply, and gives
// XCB_ATOM_NONE when there is none.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// XCB_WINDOW_NONE stands both for a selection without an owner and for a failed request.
xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection) {
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return owner;
}

// One round trip on our connection: everything sent before has been carried out by the server.
void syncWithServer() {
    xcb_connection_t* c = x11::getConnection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// --- our side of the event loop, as the window layer's poll drives it

struct EventLoop {
    std::vector<bool> selectionRequestAnswers; // what handleSelectionRequest said, in order

    // The mask strips the top bit, which the server sets on events made with SendEvent. An owner
    // announces its answer that way, so without the mask its SelectionNotify would fall into the
    // default case and the read would run into its time limit.
    void dispatch(const xcb_generic_event_t& event) {
        switch (event.response_type & 0x7F) {
        case XCB_SELECTION_REQUEST:
            selectionRequestAnswers.push_back(
                x11::handleSelectionRequest(reinterpret_cast<const xcb_selection_request_event_t&>(event)));
            break;
        case XCB_SELECTION_NOTIFY:
            x11::handleSelectionNotify(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
            break;
        case XCB_PROPERTY_NOTIFY:
            x11::handleClipboardPropertyNotify(reinterpret_cast<const xcb_property_notify_event_t&>(event));
            break;
        default:
            break;
        }
    }

    // Polls as the window layer does until done() or the limit.
    void runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        // The limit is checked only between passes, and reaching it is not reported, so callers
        // check their own condition afterwards.
        const auto end = Clock::now() + limit;
        while (!done() && Clock::now() < end) {
            // Pumped before the events, so that work left from earlier moves on even if nothing
            // arrives, and again after them for what they have just brought in.
            x11::pumpClipboardRequests();
            x11::flush();
            // Empties the queue before sleeping. The flush after each event sends out what the
            // handler wrote, since the other client may be waiting for it before it goes on.
            while (x11::OwnedEvent event = x11::pollForEvent()) {
                dispatch(*event);
                x11::flush();
            }
            x11::pumpClipboardRequests();
            // done() may run twice in one pass and again after it has returned true, so the
            // conditions given here must bear repeated calls.
            if (!done()) std::this_thread::sleep_for(1ms);
        }
    }
};

// --- a second client of the display, owner or requestor by hand

class SecondClient {
public:
    explicit SecondClient(const std::string& display) {
        int screen = 0;
        c_ = xcb_connect(display.c_str(), &screen);
        // xcb_connect never returns null; a failed connection shows only through this check.
        if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to " + display);
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        // xcb_connect reports the screen number named by the display string, and the iterator has
        // to be stepped to that screen to find its root.
        for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
        window_ = xcb_generate_id(c_);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, it.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, XCB_CW_EVENT_MASK, &mask);
        clipboard_ = atom("CLIPBOARD");
        xcb_flush(c_);
    }
    ~SecondClient() { xcb_disconnect(c_); }
    // The destructor closes the connection, so a copy would close it a second time.
    SecondClient(const SecondClient&) = delete;
    SecondClient& operator=(const SecondClient&) = delete;

    xcb_connection_t* connection() const { return c_; }
    xcb_window_t window() const { return window_; }
    xcb_atom_t atom(const char* name) const { return internAtom(c_, name); }
    std::string atomName(xcb_atom_t atom) const {
        auto* reply = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr);
        if (!reply) return {};
        std::string name(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
        std::free(reply);
        return name;
    }

    // Asking for the owner waits for a reply on the same connection, so by the return the server
    // has carried out the change. Tests rely on this: our process uses another connection and must
    // already find this owner.
    bool own() const {
        xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
        return selectionOwner(c_, clipboard_) == window_;
    }

    // Events of other kinds that arrive before the request are thrown away by waitFor. The default
    // limit is longer than the one second our side waits for an answer.
    std::optional<xcb_selection_request_event_t> nextRequest(std::chrono::milliseconds limit = 3s) const {
        auto event = waitFor(
            [](const xcb_generic_event_t& e) { return (e.response_type & 0x7F) == XCB_SELECTION_REQUEST; }, limit);
        if (!event) return std::nullopt;
        return *reinterpret_cast<const xcb_selection_request_event_t*>(event->data());
    }

    // The property has to be written before the notification, because the requestor reads it as
    // soon as it hears of it.
    void answer(const xcb_selection_request_event_t& request, xcb_atom_t type, std::uint8_t format,
                std::string_view bytes) const {
        // The protocol counts units of the format, not bytes: 8 bytes at format 32 are 2 units, at
        // format 8 they are 8.
        const std::uint32_t units = static_cast<std::uint32_t>(bytes.size() / (format / 8));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, type, format, units,
                            bytes.data());
        notify(request, request.property);
    }
    // A notification with no property is how ICCCM has an owner say that it cannot convert to the
    // target.
    void refuse(const xcb_selection_request_event_t& request) const { notify(request, XCB_ATOM_NONE); }

    // The owner's side of INCR: the announcement (without a value when `announced` is empty), then
    // one chunk per deletion of the property, then the empty chunk after `pauseBeforeEnd`. Stops
    // when the reader stops deleting.
    void answerIncrementally(const xcb_selection_request_event_t& request, std::optional<std::uint32_t> announced,
                             const std::vector<std::string>& chunks, std::chrono::milliseconds pauseBeforeEnd) const {
        // Deletions tell when to go on; the window's destruction that the reader gave up.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Must come before the announcement, or the reader could delete the property before we
        // listen and that deletion would be missed. Each client has its own event mask on a
        // window, so the reader's own selection of events stays as it was.
        xcb_change_window_attributes(c_, request.requestor, XCB_CW_EVENT_MASK, &mask);
        const std::uint32_t size = announced.value_or(0);
        // With no announced size the property has type INCR and zero elements, which is the form
        // xclip uses.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, atom("INCR"), 32,
                            announced ? 1 : 0, &size);
        notify(request, request.property);
        // Runs once more than there are chunks. With two chunks it waits for three deletions: that
        // of the announcement, of the first chunk and of the second; after the third it writes the
        // empty chunk that ends the transfer.
        for (std::size_t i = 0; i <= chunks.size(); ++i) {
            if (!waitForDeletion(request)) return;
            // The pause comes when all the text has been taken, so only the end of the transfer is
            // late.
            if (i == chunks.size()) std::this_thread::sleep_for(pauseBeforeEnd);
            const std::string_view chunk = i < chunks.size() ? std::string_view(chunks[i]) : std::string_view();
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.target, 8,
                                static_cast<std::uint32_t>(chunk.size()), chunk.data());
            xcb_flush(c_);
        }
    }

    // Asks our process for the selection as a requestor would and returns the SelectionNotify.
    std::optional<xcb_selection_notify_event_t> convert(const char* target, EventLoop& loop,
                                                         std::chrono::milliseconds limit = 2s) const {
        // The answer is to be stored on our own window under this property, from where
        // takeProperty can fetch it.
        xcb_convert_selection(c_, window_, clipboard_, atom(target), atom("SECOND_CLIENT_READ"), XCB_CURRENT_TIME);
        xcb_flush(c_);
        std::optional<xcb_selection_notify_event_t> notify;
        const auto end = Clock::now() + limit;
        // Both ends run on this one thread: the loop serves the request on our process's
        // connection, and the condition looks at the second client's connection without blocking.
        loop.runUntil(
            [&] {
                // A limit of 0 still drains what has arrived, since waitFor looks at the queue
                // before the clock.
                auto event = waitFor(
                    [](const xcb_generic_event_t& e) { return (e.response_type & 0x7F) == XCB_SELECTION_NOTIFY; },
                    0ms);
                if (event) notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event->data());
                // Giving up is also decided here. The loop gets one second more, so this deadline
                // is the one that counts, and an unanswered request ends with an empty optional.
                return notify.has_value() || Clock::now() >= end;
            },
            limit + 1s);
        return notify;
    }

    std::optional<x11_test::Peer::Property> takeProperty(xcb_atom_t property) const {
        // The 1 asks the server to delete the property once it has been read to its end. The
        // length is in 4-byte units, so up to 4 MiB fit in this one read.
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
        // Type None means that the property does not exist; an existing but empty one still has a
        // type and gives a result with no bytes.
        if (!reply || reply->type == XCB_ATOM_NONE) {
            std::free(reply);
            return std::nullopt;
        }
        x11_test::Peer::Property result;
        result.type = reply->type;
        result.format = reply->format;
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        result.bytes.assign(data, data + xcb_get_property_value_length(reply));
        std::free(reply);
        return result;
    }

    bool windowExists(xcb_window_t window) const {
        // For a window that is gone the server sends an error in place of the reply, and the null
        // reply is the answer.
        auto* reply = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
        std::free(reply);
        return reply != nullptr;
    }

    void sendClientMessage(xcb_window_t to, std::uint32_t word) const {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.window = to;
        message.format = 32;
        message.type = atom("SECOND_CLIENT_HELLO");
        message.data.data32[0] = word;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever that client has selected.
        xcb_send_event(c_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        // The round trip makes sure that the server has handled the message before this returns,
        // so a read started afterwards finds it ahead of its own events.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    // A copy of the 32 bytes of an event, so that waitFor can free xcb's memory before it returns.
    struct Event {
        std::array<std::uint8_t, 32> bytes{};
        const std::uint8_t* data() const { return bytes.data(); }
    };

    // Returns the first event that matches and drops those before it. Whoever needs two kinds of
    // event must therefore ask for both in one call, as waitForDeletion does.
    std::optional<Event> waitFor(const std::function<bool(const xcb_generic_event_t&)>& wanted,
                                 std::chrono::milliseconds limit) const {
        const auto end = Clock::now() + limit;
        while (true) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const bool match = wanted(*event);
                Event copy;
                std::memcpy(copy.bytes.data(), event, 32);
                std::free(event);
                if (match) return copy;
            }
            // Checked only after the queue is empty, so an event that is already there is found
            // even with a limit of 0.
            if (Clock::now() >= end) return std::nullopt;
            // Sleeps until the socket has data, but at most 5 ms, so that the deadline is looked
            // at often enough.
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
    }

    // True only for a deletion. Destruction of the window also ends the wait, so a reader that
    // gives up does not cost the full 3 seconds; it gives false, as a timeout does.
    bool waitForDeletion(const xcb_selection_request_event_t& request) const {
        const auto event = waitFor(
            [&](const xcb_generic_event_t& e) {
                if ((e.response_type & 0x7F) == XCB_DESTROY_NOTIFY) {
                    return reinterpret_cast<const xcb_destroy_notify_event_t&>(e).window == request.requestor;
                }
                if ((e.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(e);
                // Our own writes to the property are reported as well, with the state for a new
                // value; they must not be taken for the reader's deletion.
                return p.window == request.requestor && p.atom == request.property && p.state == XCB_PROPERTY_DELETE;
            },
            3s);
        return event && (event->bytes[0] & 0x7F) == XCB_PROPERTY_NOTIFY;
    }

    void notify(const xcb_selection_request_event_t& request, xcb_atom_t property) const {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        // Time, selection and target are repeated from the request, since the requestor uses such
        // fields to match the answer to its question.
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        // SendEvent always sends 32 bytes, and this event struct is shorter. The zeroed buffer
        // keeps xcb from reading past its end.
        char wire[32] = {};
        std::memcpy(wire, &notify, sizeof notify);
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire);
        xcb_flush(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
};

// --- xclip, the other client of the issue

class Xclip {
public:
    // xclip -o: prints the clipboard (of the given target) and exits.
    static Xclip output(const std::string& display, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"xclip", "-o", "-selection", "clipboard"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Xclip(display, args, {});
    }
    // xclip -i: owns the clipboard with the bytes and serves it in the foreground.
    static Xclip input(const std::string& display, const std::string& bytes) {
        // With -quiet xclip does not fork into the background, so pid_ remains the process that
        // owns the selection and the destructor can end it.
        return Xclip(display, {"xclip", "-i", "-selection", "clipboard", "-quiet"}, bytes);
    }

    ~Xclip() {
        // The check matters beyond saving a call: kill with -1 would signal every process we may
        // signal. The wait afterwards reaps the child, so none is left as a zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        // The overload with an error code is used because a destructor must not throw.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // The source gives up the process, so its destructor neither signals nor waits for it.
    Xclip(Xclip&& other) noexcept : pid_(other.pid_), dir_(std::move(other.dir_)) { other.pid_ = -1; }

    // Reaps the process once it has exited.
    bool exited() {
        // Once reaped, the answer stays true and waitpid is not called again, as the number could
        // by then belong to another process.
        if (pid_ <= 0) return true;
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child still runs.
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        // An end by a signal is reported as -1, which no regular exit status can be.
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    int exitStatus() const { return exitStatus_; }
    // Complete only after exited() has returned true; before that xclip may still be writing.
    std::string output() const { return readAll(dir_ / "stdout"); }

private:
    Xclip(const std::string& display, std::vector<std::string> args, const std::string& input) {
        std::string pattern = (fs::temp_directory_path() / "tovarin-xclip-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        {
            // The input goes through a file, so even 17 MiB need nobody to feed a pipe. The
            // enclosing block closes the stream, which writes out its buffer before the child
            // opens the file.
            std::ofstream in(dir_ / "stdin", std::ios::binary);
            in.write(input.data(), static_cast<std::streamsize>(input.size()));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, (dir_ / "stdin").c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Our display comes first and an inherited DISPLAY is left out, so the child sees exactly
        // one and cannot reach the desktop of whoever runs the tests.
        std::vector<std::string> env{"DISPLAY=" + display};
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
        }
        // These hold pointers into the strings of args and env, so neither vector may change
        // between here and the spawn. Both lists end with a null pointer, as exec requires.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Looks for xclip on the PATH. The error comes back as the return value, not through
        // errno.
        const int rc = posix_spawnp(&pid_, "xclip", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("xclip could not be started");
    }

    static std::string readAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        // A missing or empty file gives an empty string.
        text << in.rdbuf();
        return text.str();
    }

    pid_t pid_ = -1;
    int exitStatus_ = -1;
    fs::path dir_;
};

// Some text of the given size, valid UTF-8, different at every position that matters.
std::string sampleText(std::size_t size) {
    std::string text;
    text.reserve(size);
    // One pattern is 19 bytes long, three of them the check mark. Only whole patterns are added
    // and the rest is filled with z, so the end never cuts a character: size 40 gives two patterns
    // and two z.
    const std::string pattern = "clipboard \xE2\x9C\x93 text ";
    while (text.size() + pattern.size() <= size) text += pattern;
    text.append(size - text.size(), 'z');
    return text;
}

// Fixture for the tests that need the x11 layer. The peer connects and makes the atoms known
// before the session starts, and as members are destroyed in reverse order, the session ends while
// the peer is still connected.
class X11Clipboard : public ::testing::Test {
protected:
    X11Clipboard() : peer_(clipboardDisplay()) {
        // A desktop would have made these known; the layer asks for most of them only if they exist.
        x11_test::announceDesktopAtoms(peer_);
        session_.emplace(clipboardDisplay());
    }

    const std::string& display() const { return clipboardDisplay(); }

    // Waits until someone other than `previous` owns CLIPBOARD.
    bool waitForNewOwner(xcb_window_t previous) {
        const xcb_atom_t clipboard = peer_.atom("CLIPBOARD");
        const auto end = Clock::now() + 5s;
        while (Clock::now() < end) {
            // Asks the server over and over, since another process takes the selection at a moment
            // we are not told of.
            const xcb_window_t owner = selectionOwner(peer_.connection(), clipboard);
            if (owner != XCB_WINDOW_NONE && owner != previous) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Starts xclip with the text and waits until it owns the clipboard.
    Xclip offerWithXclip(const std::string& text) {
        // Has to be read before xclip starts. Read later, it could already be xclip's window, and
        // the wait for a different owner would run out.
        const xcb_window_t previous = selectionOwner(peer_.connection(), peer_.atom("CLIPBOARD"));
        Xclip xclip = Xclip::input(display(), text);
        // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and
        // cannot stand in a function that returns one.
        EXPECT_TRUE(waitForNewOwner(previous)) << "xclip did not take the clipboard";
        return xclip;
    }

    // Reads with xclip -o while our side serves the request.
    std::string readWithXclip(const std::vector<std::string>& extra = {}) {
        Xclip xclip = Xclip::output(display(), extra);
        // xclip gets its text from this very process, so just waiting for its exit would block
        // both; the loop has to answer while it runs.
        loop_.runUntil([&] { return xclip.exited(); }, 10s);
        EXPECT_TRUE(xclip.exited()) << "xclip -o did not finish";
        EXPECT_EQ(xclip.exitStatus(), 0);
        return xclip.output();
    }

    // requestClipboardText through the event loop.
    ClipboardReadResult readAsynchronously(std::chrono::milliseconds limit = 5s) {
        std::optional<ClipboardReadResult> result;
        // The callback may run before this call returns, for instance when we own the text
        // ourselves. The loop then ends without a single pass.
        x11::requestClipboardText([&](ClipboardReadResult r) { result = std::move(r); });
        loop_.runUntil([&] { return result.has_value(); }, limit);
        EXPECT_TRUE(result.has_value()) << "the read never completed";
        // After a missing answer a default result is returned, so the caller's checks go on
        // instead of reading an empty optional.
        return result.value_or(ClipboardReadResult{});
    }

    x11_test::Peer peer_;
    // Optional so that a test can end the session in the middle and start another one.
    std::optional<x11_test::X11Session> session_;
    EventLoop loop_;
};

TEST_F(X11Clipboard, OfferedTextReachesXclip) {
    // The second text has exactly the limit's length, which shows that the limit itself is still
    // allowed.
    const std::vector<std::string> texts{"h\xC3\xA9llo \xE2\x9C\x93", sampleText(kClipboardTextLimit)};
    for (const auto& text : texts) {
        SCOPED_TRACE(text.size());
        ASSERT_TRUE(x11::trySetClipboardText(text));
        // Asked through the peer's connection, so this is the server's view and not our own record
        // of it.
        EXPECT_EQ(selectionOwner(peer_.connection(), peer_.atom("CLIPBOARD")), x11::g_clipboard);
        EXPECT_EQ(readWithXclip(), text);
    }
    // The answer to TARGETS lists the five text targets, TARGETS itself not among them.
    EXPECT_EQ(readWithXclip({"-t", "TARGETS"}),
              "UTF8_STRING\nSTRING\nTEXT\ntext/plain;charset=utf-8\ntext/plain\n");
    // STRING is answered with the UTF-8 bytes too.
    EXPECT_EQ(readWithXclip({"-t", "STRING"}), texts.back());
}

// One byte over the limit, an overlong encoding of the slash (C0 AF) and an encoded surrogate (ED
// A0 80) are each turned down, and the earlier text must go on being served.
TEST_F(X11Clipboard, RefusedWritesKeepTheOfferedText) {
    ASSERT_TRUE(x11::trySetClipboardText("kept"));
    for (const std::string& refused :
         {std::string(kClipboardTextLimit + 1, 'x'), std::string("\xC0\xAF"), std::string("a\xED\xA0\x80")}) {
        EXPECT_FALSE(x11::trySetClipboardText(refused));
    }
    // This form reports nothing to the caller, so only the later read shows that the text was not
    // replaced.
    x11::setClipboardText(std::string(kClipboardTextLimit + 1, 'y'));
    EXPECT_EQ(readWithXclip(), "kept");

    // Empty text is a valid offer: xclip gets a successful answer of no bytes, not a refusal.
    ASSERT_TRUE(x11::trySetClipboardText(""));
    EXPECT_EQ(readWithXclip(), "");
}

TEST_F(X11Clipboard, ReadingOurOwnTextAnswersAtOnce) {
    ASSERT_TRUE(x11::trySetClipboardText("mine"));
    std::optional<ClipboardReadResult> result;
    // No event loop runs in this test, so the answer can only come from within the call.
    x11::requestClipboardText([&](ClipboardReadResult r) { result = std::move(r); });
    ASSERT_TRUE(result.has_value()) << "the callback should run before requestClipboardText returns";
    EXPECT_EQ(*result, (ClipboardReadResult{ClipboardReadStatus::Ok, "mine"}));
    EXPECT_FALSE(x11::g_clipboardReadWire.active()); // no requestor window was made
    EXPECT_EQ(x11::getClipboardText(), "mine");
}

TEST_F(X11Clipboard, ReadingWithoutOwnerIsUnavailableAtOnce) {
    // Naming no window as the owner clears the selection, whoever held it before.
    xcb_set_selection_owner(peer_.connection(), XCB_WINDOW_NONE, peer_.atom("CLIPBOARD"), XCB_CURRENT_TIME);
    // The server does not order requests of different connections. Waiting for this reply makes
    // sure that the owner is gone before our process asks.
    std::free(xcb_get_input_focus_reply(peer_.connection(), xcb_get_input_focus(peer_.connection()), nullptr));
    std::optional<ClipboardReadResult> result;
    x11::requestClipboardText([&](ClipboardReadResult r) { result = std::move(r); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, ClipboardReadStatus::Unavailable);
    EXPECT_FALSE(x11::g_clipboardRead.active());
}

TEST_F(X11Clipboard, ReadsTextFromXclip) {
    struct Case {
        const char* name;
        std::string offered;
        ClipboardReadStatus status;
    };
    // xclip answers anything above about 1 MiB with INCR (announced without a value), so the largest
    // cases are incremental transfers; 17 MiB is more than the server's largest request (16 MiB).
    const std::vector<Case> cases{
        {"short", "from xclip \xE2\x9C\x93", ClipboardReadStatus::Ok},
        {"exactly the limit, incremental", sampleText(kClipboardTextLimit), ClipboardReadStatus::Ok},
        {"one byte over, incremental", sampleText(kClipboardTextLimit + 1), ClipboardReadStatus::TooLarge},
        {"above the largest request", sampleText(17 * kClipboardTextLimit), ClipboardReadStatus::TooLarge},
        {"overlong sequence", "bad \xC0\xAF", ClipboardReadStatus::InvalidText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroyed at the end of each pass, which ends this xclip before the next one starts.
        Xclip xclip = offerWithXclip(c.offered);
        const ClipboardReadResult result = readAsynchronously();
        EXPECT_EQ(result.status, c.status);
        // Every status but Ok must come with empty text, with no partial data left in it.
        // Comparing inside EXPECT_TRUE also keeps a mismatch from printing megabytes.
        EXPECT_TRUE(result.text == (c.status == ClipboardReadStatus::Ok ? c.offered : std::string()));
        EXPECT_FALSE(x11::g_clipboardReadWire.active());
    }
}

TEST_F(X11Clipboard, SynchronousReadFromXclipKeepsOtherEvents) {
    const std::string text = sampleText(kClipboardTextLimit);
    Xclip xclip = offerWithXclip(text);
    // An event that is not the clipboard's arrives during the read; it must survive it.
    SecondClient other(display());
    // Sent to a window of our process and handled by the server before the read begins, so the
    // read comes upon this event while it looks for its own.
    other.sendClientMessage(x11::g_clipboard, 42);
    // Blocks until the whole incremental transfer is done; the test runs no event loop for it.
    EXPECT_EQ(x11::getClipboardText(), text);

    std::optional<std::uint32_t> word;
    // The message must still come out of the normal event queue after the read. If it had been
    // swallowed, word would stay empty and the comparison with 42 would fail.
    while (x11::OwnedEvent event = x11::pollForEvent()) {
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
            word = reinterpret_cast<const xcb_client_message_event_t*>(event.get())->data.data32[0];
        }
    }
    EXPECT_EQ(word, 42u);
}

TEST_F(X11Clipboard, OwnerThatNeverAnswersTimesOutAfterOneSecond) {
    for (const bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "getClipboardText" : "requestClipboardText");
        SecondClient owner(display());
        ASSERT_TRUE(owner.own());
        std::optional<xcb_selection_request_event_t> request;
        // A thread, because the synchronous read blocks this one. It writes to request, which is
        // read here only after the join.
        std::thread silent([&] { request = owner.nextRequest(); }); // takes the request, never answers

        const auto start = Clock::now();
        ClipboardReadResult result;
        if (synchronous) {
            const std::string_view text = x11::getClipboardText();
            // This call returns only text, so an empty text has to count as unavailable here.
            result = {text.empty() ? ClipboardReadStatus::Unavailable : ClipboardReadStatus::Ok, std::string(text)};
        } else {
            result = readAsynchronously(4s);
        }
        const auto elapsed = Clock::now() - start;
        silent.join();

        EXPECT_EQ(result.status, ClipboardReadStatus::Unavailable);
        // The lower bound shows that the read waited its full second and did not fail at once; the
        // upper one leaves two seconds of slack for a slow machine.
        EXPECT_GE(elapsed, 1s);
        EXPECT_LT(elapsed, 3s);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(owner.atomName(request->target), "UTF8_STRING");
        EXPECT_EQ(owner.atomName(request->property), "_PELLAM_CLIPBOARD_READ");
        // The requestor window was made for this read and is gone with it.
        syncWithServer();
        // The window was destroyed over our connection and is looked up over another, which is why
        // the round trip comes first.
        EXPECT_FALSE(owner.windowExists(request->requestor));
        EXPECT_FALSE(x11::g_clipboardRead.active());
    }
}

TEST_F(X11Clipboard, RefusedUtf8StringFallsBackToText) {
    for (const bool textRefusedToo : {false, true}) {
        SCOPED_TRACE(textRefusedToo ? "both refused" : "TEXT answered");
        SecondClient owner(display());
        ASSERT_TRUE(owner.own());
        std::vector<std::string> asked;
        // Answers two requests and notes their targets. The list belongs to the thread until the
        // join.
        std::thread script([&] {
            for (int i = 0; i < 2; ++i) {
                const auto request = owner.nextRequest();
                if (!request) return;
                asked.push_back(owner.atomName(request->target));
                // The first request, for UTF8_STRING, is refused in both runs; the second only
                // when TEXT is to fail too.
                if (i == 0 || textRefusedToo) owner.refuse(*request);
                else owner.answer(*request, request->target, 8, "as TEXT");
            }
        });
        const ClipboardReadResult result = readAsynchronously();
        script.join();
        // Fixes the order as well as the choice: TEXT is asked for only after UTF8_STRING was
        // refused.
        EXPECT_EQ(asked, (std::vector<std::string>{"UTF8_STRING", "TEXT"}));
        const ClipboardReadResult expected = textRefusedToo
                                                 ? ClipboardReadResult{ClipboardReadStatus::Unavailable, ""}
                                                 : ClipboardReadResult{ClipboardReadStatus::Ok, "as TEXT"};
        EXPECT_EQ(result, expected);
        EXPECT_FALSE(x11::g_clipboardReadWire.active());
    }
}

TEST_F(X11Clipboard, OddAnswersFromTheOwner) {
    struct Case {
        const char* name;
        const char* type;
        std::uint8_t format;
        std::string bytes;
        ClipboardReadStatus status;
    };
    // The first case has the right type but sends its 8 bytes as two 32-bit units, the last one
    // names INCR with 8-bit data. Both are invalid text, while 8 bytes above the limit are too
    // large.
    const std::vector<Case> cases{
        {"32-bit data", "UTF8_STRING", 32, std::string(8, 'a'), ClipboardReadStatus::InvalidText},
        {"more than one read holds", "UTF8_STRING", 8, sampleText(kClipboardTextLimit + 8), ClipboardReadStatus::TooLarge},
        {"INCR without 32-bit format", "INCR", 8, "1234", ClipboardReadStatus::InvalidText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecondClient owner(display());
        ASSERT_TRUE(owner.own());
        std::thread script([&] {
            if (const auto request = owner.nextRequest()) owner.answer(*request, owner.atom(c.type), c.format, c.bytes);
        });
        const ClipboardReadResult result = readAsynchronously();
        script.join();
        EXPECT_EQ(result, (ClipboardReadResult{c.status, ""}));
        EXPECT_FALSE(x11::g_clipboardReadWire.active());
    }
}

TEST_F(X11Clipboard, IncrementalTransfersFromTheOwner) {
    struct Case {
        const char* name;
        // Empty means that INCR is announced without a size.
        std::optional<std::uint32_t> announced;
        std::vector<std::string> chunks;
        std::chrono::milliseconds pauseBeforeEnd;
        ClipboardReadStatus status;
    };
    // 64 chunks of 16 KiB: the whole is four times the largest request of the core protocol
    // (262,140 bytes).
    const std::string text = sampleText(kClipboardTextLimit);
    std::vector<std::string> small;
    // Gives 64 chunks, cut without regard to characters. The cut at 32,768 falls 12 bytes into a
    // 19-byte pattern, between the second and third byte of a check mark, so the text can be
    // judged only once the pieces are joined.
    for (std::size_t at = 0; at < text.size(); at += 16'384) small.push_back(text.substr(at, 16'384));
    // One such chunk is below 1 MiB, but two make 1,200,000 bytes. The case announces only 1000,
    // so the limit must be applied to what arrives and not just to the announcement.
    const std::string big(600'000, 'b');
    // In the second case the chunk is only 10 bytes long, so the announced size alone must lead to
    // TooLarge. In the last one all the text has come, but its end is 1.2 seconds late, past the
    // one-second limit, and a transfer without its end gives nothing.
    const std::vector<Case> cases{
        {"1 MiB in 16 KiB chunks", static_cast<std::uint32_t>(text.size()), small, 0ms, ClipboardReadStatus::Ok},
        {"announced 2 MiB", 2 * kClipboardTextLimit, {"never sent"}, 0ms, ClipboardReadStatus::TooLarge},
        {"chunks cross 1 MiB", 1000, {big, big}, 0ms, ClipboardReadStatus::TooLarge},
        {"invalid text across chunks", std::nullopt, {"ab\xE2\x9C", "\xC0"}, 0ms, ClipboardReadStatus::InvalidText},
        {"last chunk after the deadline", 4, {"late"}, 1200ms, ClipboardReadStatus::Unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecondClient owner(display());
        ASSERT_TRUE(owner.own());
        std::optional<xcb_window_t> requestor;
        std::thread script([&] {
            if (const auto request = owner.nextRequest()) {
                requestor = request->requestor;
                // When the reader gives up early it destroys its window, which ends this call, so
                // the join below does not wait for chunks nobody takes.
                owner.answerIncrementally(*request, c.announced, c.chunks, c.pauseBeforeEnd);
            }
        });
        const ClipboardReadResult result = readAsynchronously();
        script.join();
        EXPECT_EQ(result.status, c.status);
        // The only case with status Ok is the one that sends text in chunks, hence the one
        // expected value.
        EXPECT_TRUE(result.text == (c.status == ClipboardReadStatus::Ok ? text : std::string()));
        EXPECT_FALSE(x11::g_clipboardReadWire.active());
        ASSERT_TRUE(requestor.has_value());
        syncWithServer();
        EXPECT_FALSE(owner.windowExists(*requestor));
    }
}

TEST_F(X11Clipboard, NotificationsForOtherTargetsOrRequestorsAreNotTaken) {
    SecondClient owner(display());
    ASSERT_TRUE(owner.own());
    std::optional<ClipboardReadResult> result;
    x11::requestClipboardText([&](ClipboardReadResult r) { result = std::move(r); });
    // No event loop has run so far, so requestClipboardText itself must have sent the request out
    // to the server.
    const auto request = owner.nextRequest();
    ASSERT_TRUE(request.has_value());

    // Each of the three notifications differs from the expected one in a single field: target,
    // requestor or selection. The changed field is restored before the next, so each check is
    // tested by itself.
    xcb_selection_notify_event_t stray{};
    stray.response_type = XCB_SELECTION_NOTIFY;
    stray.requestor = request->requestor;
    stray.selection = request->selection;
    stray.property = request->property;
    stray.target = owner.atom("TEXT"); // the read asked for UTF8_STRING
    EXPECT_FALSE(x11::handleSelectionNotify(stray));
    stray.target = request->target;
    stray.requestor = owner.window();
    EXPECT_FALSE(x11::handleSelectionNotify(stray));
    stray.requestor = request->requestor;
    stray.selection = owner.atom("PRIMARY");
    EXPECT_FALSE(x11::handleSelectionNotify(stray));
    // The state stays 0, which means a new value: just what a chunk of an incremental transfer
    // would look like.
    xcb_property_notify_event_t strayProperty{};
    strayProperty.response_type = XCB_PROPERTY_NOTIFY;
    strayProperty.window = request->requestor;
    strayProperty.atom = request->property;
    EXPECT_FALSE(x11::handleClipboardPropertyNotify(strayProperty)); // not an INCR transfer
    EXPECT_FALSE(result.has_value());
    // None of the strays may end the read or it could not take the real answer that follows.
    EXPECT_TRUE(x11::g_clipboardRead.active());

    owner.answer(*request, request->target, 8, "the real answer");
    loop_.runUntil([&] { return result.has_value(); });
    EXPECT_EQ(result, (ClipboardReadResult{ClipboardReadStatus::Ok, "the real answer"}));
}

TEST_F(X11Clipboard, RequestsDuringOneReadShareItsResult) {
    SecondClient owner(display());
    ASSERT_TRUE(owner.own());
    std::vector<std::pair<int, ClipboardReadResult>> calls;
    std::optional<ClipboardReadResult> next;
    // Sets off the read. Its callback copies the result, since the second caller is to get the
    // same one.
    x11::requestClipboardText([&](ClipboardReadResult r) {
        calls.emplace_back(1, r);
        // Asking again from inside the callback starts a new read.
        x11::requestClipboardText([&](ClipboardReadResult again) { next = std::move(again); });
    });
    // Made while the first read is still waiting, so it joins that read instead of starting
    // another.
    x11::requestClipboardText([&](ClipboardReadResult r) { calls.emplace_back(2, std::move(r)); });

    std::vector<std::string> answers{"shared", "second read"};
    int served = 0;
    // Hands out the answers in the order of the requests. Had each of the first two callers caused
    // its own request, the second caller would have received the second text.
    std::thread script([&] {
        for (; served < 2; ++served) {
            const auto request = owner.nextRequest();
            if (!request) return;
            owner.answer(*request, request->target, 8, answers[static_cast<std::size_t>(served)]);
        }
    });
    loop_.runUntil([&] { return next.has_value(); });
    script.join();
    EXPECT_EQ(served, 2); // the two first callers cost the owner one request
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(1, ClipboardReadResult{ClipboardReadStatus::Ok, "shared"}));
    // Callbacks run in the order in which the callers asked.
    EXPECT_EQ(calls[1], std::make_pair(2, ClipboardReadResult{ClipboardReadStatus::Ok, "shared"}));
    EXPECT_EQ(next, (ClipboardReadResult{ClipboardReadStatus::Ok, "second read"}));
}

TEST_F(X11Clipboard, OtherTargetsAreLeftUnanswered) {
    ASSERT_TRUE(x11::trySetClipboardText("text only"));
    SecondClient requestor(display());

    // Not even a refusal is sent, so the call runs through its whole 300 ms and returns nothing.
    const auto image = requestor.convert("image/png", loop_, 300ms);
    EXPECT_FALSE(image.has_value()) << "an image request must not be answered";
    // Exactly one request reached the handler, and it reported that it had not handled it.
    EXPECT_EQ(loop_.selectionRequestAnswers, std::vector<bool>{false});

    const auto targets = requestor.convert("TARGETS", loop_);
    ASSERT_TRUE(targets.has_value());
    // The property named in the answer is the one asked for; a refusal would have named none.
    EXPECT_EQ(targets->property, requestor.atom("SECOND_CLIENT_READ"));
    const auto list = requestor.takeProperty(targets->property);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->type, XCB_ATOM_ATOM);
    EXPECT_EQ(list->format, 32);
    std::vector<std::string> names;
    for (const std::uint32_t atom : list->items32()) names.push_back(requestor.atomName(atom));
    EXPECT_EQ(names, (std::vector<std::string>{"UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8",
                                               "text/plain"}));

    const auto plain = requestor.convert("text/plain;charset=utf-8", loop_);
    ASSERT_TRUE(plain.has_value());
    const auto value = requestor.takeProperty(plain->property);
    ASSERT_TRUE(value.has_value());
    // The data carries the very target that was requested as its type, not a common UTF8_STRING.
    EXPECT_EQ(requestor.atomName(value->type), "text/plain;charset=utf-8");
    EXPECT_EQ(value->text(), "text only");
}

TEST(X11Platform, PlatformObjectStartsX11AndServesTheClipboard) {
    x11_test::Peer peer(clipboardDisplay());
    x11_test::announceDesktopAtoms(peer);
    // Both variables have to be set before the platform object is made, because its start is what
    // is tested here.
    x11_test::ScopedEnv display("DISPLAY", clipboardDisplay().c_str());
    x11_test::ScopedEnv backend("TOVARIN_LINUX_WINDOW_BACKEND", "x11");
    {
        os::Platform platform;
        ASSERT_NE(x11::getConnection(), nullptr);
        EXPECT_FALSE(platform.trySetClipboardText("\xC0\xAF"));
        ASSERT_TRUE(platform.trySetClipboardText("through the platform"));
        EXPECT_EQ(selectionOwner(peer.connection(), peer.atom("CLIPBOARD")), x11::g_clipboard);
        std::optional<ClipboardReadResult> result;
        platform.requestClipboardText([&](ClipboardReadResult r) { result = std::move(r); });
        // No loop is needed: the text is our own, so the callback has already run.
        EXPECT_EQ(result, (ClipboardReadResult{ClipboardReadStatus::Ok, "through the platform"}));
        platform.setClipboardText("set");
        EXPECT_EQ(platform.getClipboardText(), "set");
    }
    EXPECT_EQ(x11::getConnection(), nullptr); // the back end stops with the object
}

TEST_F(X11Clipboard, ShutdownEndsTheReadInFlight) {
    SecondClient owner(display());
    ASSERT_TRUE(owner.own());
    std::optional<ClipboardReadResult> result;
    x11::requestClipboardText([&](ClipboardReadResult r) { result = std::move(r); });
    // Seeing the request at the owner proves that the read is truly under way when the session
    // ends.
    const auto request = owner.nextRequest();
    ASSERT_TRUE(request.has_value());
    ASSERT_FALSE(result.has_value());

    session_.reset(); // x11::shutdown
    ASSERT_TRUE(result.has_value()) << "the waiting reader must hear of the shutdown";
    EXPECT_EQ(result->status, ClipboardReadStatus::Unavailable);
    EXPECT_FALSE(x11::g_clipboardRead.active());
    // Both halves of the read have to be cleared, its waiting callers and its window; a rest of
    // either would carry over into the next session.
    EXPECT_FALSE(x11::g_clipboardReadWire.active());
    EXPECT_FALSE(owner.windowExists(request->requestor));
    // Without a display every read is answered at once.
    std::optional<ClipboardReadResult> late;
    x11::requestClipboardText([&](ClipboardReadResult r) { late = std::move(r); });
    EXPECT_EQ(late, (ClipboardReadResult{ClipboardReadStatus::Unavailable, ""}));
    EXPECT_EQ(x11::getClipboardText(), "");

    // The next session reads again.
    session_.emplace(display());
    ASSERT_TRUE(x11::trySetClipboardText("after restart"));
    EXPECT_EQ(x11::getClipboardText(), "after restart");
}

} // namespace
