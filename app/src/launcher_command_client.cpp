#include "launcher_command_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <coroutine>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kst/contract/panel_window.hpp"
#include "kst/contract/service_request.hpp"
#include "kst/platform/process.hpp"

namespace {

// The service prints one short JSON line. Anything beyond this is drained and
// dropped so a misbehaving child can neither block on a full pipe nor make
// the application hold arbitrary amounts of output; the cut answer then fails
// to decode like any other unreadable one.
constexpr qsizetype maximumOutputBytes = 1 << 20;

QByteArray drainToEndOfFile(int fd) {
    QByteArray output;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return output;
        const qsizetype room = maximumOutputBytes + 1 - output.size();
        if (room > 0) output.append(buffer, std::min<qsizetype>(room, count));
    }
}

// Reads the lines the service writes to a pipe beside its answer, as they
// arrive: the window notice of launch, the steps of setup and prepare. Each
// complete line goes to `line` without its line feed. More than
// `maximumBytes` in all ends the reading before any of what came with it is
// passed on: the service never writes that much, so none of it is believed.
class PipeLineReader {
public:
    PipeLineReader(kst::platform::Pipe pipe, qsizetype maximumBytes, std::function<void(const QByteArray&)> line)
        : pipe_(std::move(pipe)),
          maximumBytes_(maximumBytes),
          line_(std::move(line)),
          readable_(pipe_.read_end.get(), QSocketNotifier::Read) {
        QObject::connect(&readable_, &QSocketNotifier::activated, [this] { readAvailable(); });
    }

    int childEnd() const { return pipe_.write_end.get(); }
    // Ours would keep the end of the pipe from ever showing.
    void childStarted() { pipe_.write_end.reset(); }

    // Reads what is there without waiting.
    void readAvailable() {
        pollfd ready{pipe_.read_end.get(), POLLIN, 0};
        while (!done_ && ::poll(&ready, 1, 0) == 1) {
            char buffer[64];
            const ssize_t count = ::read(pipe_.read_end.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0 || total_ + count > maximumBytes_) {
                finish();  // the end, or more than the service says: nothing will change
                return;
            }
            total_ += count;
            received_.append(buffer, count);
            for (qsizetype end = received_.indexOf('\n'); end >= 0; end = received_.indexOf('\n')) {
                const QByteArray line = received_.left(end);
                received_.remove(0, end + 1);
                line_(line);
            }
        }
    }

private:
    void finish() {
        done_ = true;
        readable_.setEnabled(false);
    }

    kst::platform::Pipe pipe_;
    const qsizetype maximumBytes_;
    std::function<void(const QByteArray&)> line_;
    qsizetype total_ = 0;
    QByteArray received_;
    bool done_ = false;
    QSocketNotifier readable_;
};

}  // namespace

// One child: its process id and output pipe, shared by the code that starts
// it, the reader thread that waits for it and the completion on the main
// thread. `reaped` (under `mutex`) keeps the main thread from signalling a
// process id the system may already have handed to somebody else.
class CommandCapture {
public:
    CommandCapture(LauncherCommandClient* owner, bool tracksPanel) : client(owner), tracksActivePanel(tracksPanel) {}

    bool start(const QString& program, const std::vector<std::string>& arguments, int passedDescriptor, int input);
    void collectOnOwnThread(const std::shared_ptr<CommandCapture>& self);
    int waitForExit();

    // True when the child was still there to be asked.
    bool terminate() {
        std::lock_guard lock(mutex);
        if (reaped) return false;
        ::kill(pid, SIGTERM);
        return true;
    }

    const QPointer<LauncherCommandClient> client;  // main thread only
    const bool tracksActivePanel;
    pid_t pid = -1;
    kst::platform::UniqueFd output;

    std::mutex mutex;
    bool reaped = false;

    // Written by the reader thread before it hands over to the main thread.
    LauncherCommandResponse response;
    // Main thread only.
    bool completed = false;
    std::coroutine_handle<> waiter;
};

namespace {

// Suspends the caller of `run` until the completion has handed back the response.
// It borrows the capture, which the awaiting coroutine keeps alive: g++ 12
// destroys an aggregate awaiter created in the co_await expression twice, so
// it is a named local that owns nothing.
struct CompletionAwaiter {
    CommandCapture* capture;

    bool await_ready() const noexcept { return capture->completed; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { capture->waiter = handle; }
    LauncherCommandResponse await_resume() const { return capture->response; }
};

}  // namespace

bool CommandCapture::start(const QString& program, const std::vector<std::string>& arguments, int passedDescriptor,
                           int input) {
    auto pipe = kst::platform::make_pipe();
    if (!pipe) return false;

    kst::platform::SpawnRequest request;
    request.program = QFile::encodeName(program).toStdString();
    request.arguments = arguments;
    // The service inherits the application's environment and answers on the pipe.
    request.standard_output = pipe->write_end.get();
    if (passedDescriptor >= 0) request.passed_descriptors.push_back(passedDescriptor);
    request.standard_input = input;
    const auto child = kst::platform::spawn(request);
    if (!child) return false;
    pid = *child;
    output = std::move(pipe->read_end);
    return true;
}

int CommandCapture::waitForExit() {
    // Wait without reaping first, so that `terminate` never signals a process
    // id after the system could have reused it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    std::lock_guard lock(mutex);
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    reaped = true;
    if (waited != pid) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

void CommandCapture::collectOnOwnThread(const std::shared_ptr<CommandCapture>& self) {
    const QByteArray bytes = drainToEndOfFile(output.get());
    output.reset();
    const int status = waitForExit();
    response = LauncherCommandResponse::decode(bytes, status);

    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(
        application,
        [self] {
            // A client that is gone took its waiting callers with it.
            if (LauncherCommandClient* owner = self->client.data()) owner->finishRun(self);
        },
        Qt::QueuedConnection);
}

LauncherCommandClient::LauncherCommandClient(std::optional<QString> explicitExecutablePath, QObject* parent)
    : QObject(parent), explicitExecutablePath_(std::move(explicitExecutablePath)) {}

// Children are left alone: a running panel keeps running and cleans up after
// itself through the service. A warm session nobody can open any more ends.
LauncherCommandClient::~LauncherCommandClient() { endWarmSession(); }

namespace {

// A path as the file system knows it, which is how the service takes it.
std::string fileSystemPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The descriptor the passed pipe end becomes in the child (CommandCapture::start).
constexpr int childNoticeDescriptor = 3;

}  // namespace

QCoro::Task<LauncherCommandResponse> LauncherCommandClient::doctor() {
    return run(kst::contract::doctor_request(), false);
}

QCoro::Task<LauncherCommandResponse> LauncherCommandClient::session(bool close) {
    return run(kst::contract::session_request(close), false);
}

QCoro::Task<LauncherCommandResponse> LauncherCommandClient::forget(QString sha256) {
    return run(kst::contract::forget_request(sha256.toStdString()), false);
}

QCoro::Task<LauncherCommandResponse> LauncherCommandClient::prepare(QString filePath) {
    return runReportingSteps(
        [path = fileSystemPath(filePath)](std::optional<int> progressFd) {
            return kst::contract::prepare_request(path, std::nullopt, progressFd);
        },
        false);
}

QCoro::Task<LauncherCommandResponse> LauncherCommandClient::setup() {
    return runReportingSteps([](std::optional<int> progressFd) { return kst::contract::setup_request(progressFd); },
                             true);
}

QCoro::Task<LauncherCommandResponse> LauncherCommandClient::runReportingSteps(
    std::function<std::vector<std::string>(std::optional<int>)> request, bool stoppable) {
    // Without a pipe the run still works; its steps are only never reported.
    std::optional<PipeLineReader> steps;
    if (auto pipe = kst::platform::make_pipe()) {
        // A few short lines; a step named twice is still only a step.
        steps.emplace(std::move(*pipe), 1024,
                      [this](const QByteArray& line) { emit stepBegan(QString::fromUtf8(line)); });
    }
    QCoro::Task<LauncherCommandResponse> running =
        run(request(steps ? std::optional<int>(childNoticeDescriptor) : std::nullopt), stoppable,
            steps ? steps->childEnd() : -1);
    if (steps) steps->childStarted();
    LauncherCommandResponse response = co_await running;
    if (steps) steps->readAvailable();
    co_return response;
}

QCoro::Task<LauncherCommandResponse> LauncherCommandClient::launch(QString filePath, bool allowInternet, bool warm) {
    // The service says on this pipe when the panel's window is on the screen.
    // Without one the panel still runs; it is only never reported as shown.
    // One line and nothing more.
    const QByteArray shownLine = QByteArray::fromRawData(kst::contract::window_shown_line.data(),
                                                         qsizetype(kst::contract::window_shown_line.size()));
    std::optional<PipeLineReader> notice;
    if (auto pipe = kst::platform::make_pipe()) {
        notice.emplace(std::move(*pipe), shownLine.size(), [this, shownLine](const QByteArray& line) {
            if (line + '\n' == shownLine) emit activePanelWindowShown();
        });
    }
    std::vector<std::string> arguments = kst::contract::launch_request(
        fileSystemPath(filePath), notice ? std::optional<int>(childNoticeDescriptor) : std::nullopt, allowInternet,
        warm);
    // A socket rather than a pipe: writing to a service that has gone raises
    // no SIGPIPE in the application.
    kst::platform::UniqueFd requestsChildEnd;
    if (warm) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            co_return LauncherCommandResponse::unavailable(launcher_text::notStarted);
        }
        endWarmSession();
        warmRequests_ = ends[0];
        requestsChildEnd = kst::platform::UniqueFd(ends[1]);
    }
    // Runs start at once: the child holds its copy of the write end from here on.
    QCoro::Task<LauncherCommandResponse> running =
        run(std::move(arguments), true, notice ? notice->childEnd() : -1, warm ? requestsChildEnd.get() : -1);
    if (notice) notice->childStarted();
    requestsChildEnd.reset();
    LauncherCommandResponse response = co_await running;
    if (warm) endWarmSession();
    // What the service wrote just before it ended may not have been looked at yet.
    if (notice) notice->readAvailable();
    co_return response;
}

QCoro::Task<LauncherCommandResponse> LauncherCommandClient::pasteText(QString text) {
    // The text goes through an anonymous file, never the command line, where
    // other programs of the user could read it.
    const QByteArray bytes = text.toUtf8();
    auto input = kst::platform::file_with_content(
        "kst-paste-text", std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!input) co_return LauncherCommandResponse::unavailable(launcher_text::notStarted);
    co_return co_await run(kst::contract::paste_text_request(), false, -1, input->get());
}

QCoro::Task<LauncherCommandResponse> LauncherCommandClient::copyText() {
    return run(kst::contract::copy_text_request(), false);
}

void LauncherCommandClient::openWarmPanel() {
    if (warmRequests_ < 0) return;
    const QByteArray line = QByteArray(kst::contract::option::warm_open_line.data(),
                                       qsizetype(kst::contract::option::warm_open_line.size())) +
                            '\n';
    // A service that has gone answers for itself; nothing to do here then.
    (void)::send(warmRequests_, line.constData(), std::size_t(line.size()), MSG_NOSIGNAL);
    endWarmSession();
}

void LauncherCommandClient::endWarmSession() {
    if (warmRequests_ >= 0) ::close(std::exchange(warmRequests_, -1));
}

void LauncherCommandClient::terminateActivePanel() { terminateStoppableRun(); }

void LauncherCommandClient::cancelSetup() { terminateStoppableRun(); }

void LauncherCommandClient::terminateStoppableRun() {
    if (activeProcess_ && activeProcess_->terminate()) return;
    terminateWhenStarted_ = true;
}

std::optional<QString> LauncherCommandClient::resolveExecutable(const std::optional<QString>& explicitExecutablePath,
                                                                const QString& applicationFilePath) {
    if (explicitExecutablePath) return explicitExecutablePath;
    if (applicationFilePath.isEmpty()) return std::nullopt;
    const QDir applicationDirectory = QFileInfo(applicationFilePath).absoluteDir();

    const QFileInfo auxiliary(applicationDirectory.filePath(QStringLiteral("../libexec/kestrune/kstctl")));
    if (auxiliary.isFile()) return QDir::cleanPath(auxiliary.absoluteFilePath());

    const QFileInfo sibling(applicationDirectory.filePath(QStringLiteral("kstctl")));
    if (sibling.isFile() && sibling.isExecutable()) return sibling.absoluteFilePath();
    return std::nullopt;
}

std::optional<QString> LauncherCommandClient::resolvedExecutablePath() const {
    return resolveExecutable(explicitExecutablePath_, QCoreApplication::applicationFilePath());
}

QCoro::Task<LauncherCommandResponse> LauncherCommandClient::run(std::vector<std::string> arguments,
                                                                bool tracksActivePanel, int passedDescriptor,
                                                                int input) {
    const std::optional<QString> executable = resolvedExecutablePath();
    if (!executable) co_return LauncherCommandResponse::unavailable(launcher_text::notInstalled);

    auto capture = std::make_shared<CommandCapture>(this, tracksActivePanel);
    bool started = capture->start(*executable, arguments, passedDescriptor, input);
    if (started) {
        try {
            std::thread(&CommandCapture::collectOnOwnThread, capture.get(), capture).detach();
        } catch (const std::system_error&) {
            // Without a thread to watch it the child cannot be supervised;
            // stop it rather than leave it unobserved.
            ::kill(capture->pid, SIGKILL);
            capture->waitForExit();
            started = false;
        }
    }
    if (!started) {
        if (tracksActivePanel) {
            activeProcess_.reset();
            terminateWhenStarted_ = false;
        }
        co_return LauncherCommandResponse::unavailable(launcher_text::notStarted);
    }

    if (tracksActivePanel) {
        activeProcess_ = capture;
        if (std::exchange(terminateWhenStarted_, false)) capture->terminate();
    }
    CompletionAwaiter completion{capture.get()};
    LauncherCommandResponse response = co_await completion;
    co_return response;
}

void LauncherCommandClient::finishRun(const std::shared_ptr<CommandCapture>& capture) {
    if (capture->tracksActivePanel && activeProcess_ == capture) {
        activeProcess_.reset();
        terminateWhenStarted_ = false;
    }
    capture->completed = true;
    if (auto waiter = std::exchange(capture->waiter, {})) waiter.resume();
}
