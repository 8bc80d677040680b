/*
 * Supplies the tests with scratch folders, environment changes that undo themselves, child
 * processes, EPUBCheck verdicts and ZIP archives. Programs are started by Spawn and collected by
 * WaitFor, either in one call that gathers the output or through an object that keeps the process
 * id and its wait status. A book is judged by a validator on a local socket if that gives a usable
 * answer, otherwise by a Java process, and both answers pass through the same verdict rule.
 */
#include "tests/TestSupport.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qmtest {

TScratchDir::TScratchDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / ("qmtest_" + std::to_string(rd()));
        // False means the folder already exists, so a name clash draws another number instead of
        // sharing a folder.
        if (fs::create_directory(candidate)) {
            Root = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

TScratchDir::~TScratchDir() {
    // The error_code overloads report failures without throwing from the destructor. A folder gets
    // its owner bits before increment descends into it, so an unreadable one can still be listed.
    std::error_code ec;
    // Tests may leave read-only entries behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(Root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(Root, ec);
}

TEnvGuard::~TEnvGuard() {
    // Newest first, because a variable may have been changed twice: with X unset, setting 1 and
    // then 2 saves "unset" and "1", and only the backward walk ends with X unset.
    for (auto it = Saved.rbegin(); it != Saved.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void TEnvGuard::Set(const std::string& name, const std::string& value) {
    // Must come before setenv, or the new value would be saved as the old one.
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void TEnvGuard::Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
}

void TEnvGuard::Save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // Copied, since a later setenv may invalidate getenv's pointer. Unset stays distinct from
    // empty, which tells the destructor whether to restore or remove.
    Saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void WriteFile(const fs::path& path, const std::string& contents) {
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // A failed open also leaves the stream in a failed state, so this check covers it too.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string, just as an empty file does.
    s << in.rdbuf();
    return s.str();
}

fs::path CorpusDir() {
    fs::path dir = QM_CORPUS_DIR;
    std::error_code ec;
    return fs::is_directory(dir, ec) ? dir : fs::path();
}

namespace {

// Reads to end of file and retries after a signal. Another error, such as a socket's receive
// timeout, also ends the loop, and the caller gets the text gathered so far.
std::string ReadAllFd(int fd) {
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return text;
}

} // namespace

namespace {

// Starts the program with the given descriptors as its standard input, output
// and error (closed in the parent by the caller); -1 when it cannot fork.
pid_t Spawn(const std::vector<std::string>& argv, int in, int out, int err,
            const std::string& workDir, bool ownGroup = false) {
    pid_t pid = fork();
    if (pid > 0 && ownGroup)
        setpgid(pid, pid); // both sides, so that neither races the other
    if (pid != 0)
        return pid;
    if (ownGroup)
        setpgid(0, 0);
    // The copies made by dup2 lose the close-on-exec flag, so 0, 1 and 2 survive execvp while the
    // O_CLOEXEC originals close by themselves.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0)
        _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed. _exit skips the exit handlers and unflushed buffers that
    // fork copied from the test process.
    _exit(127);
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

TRunResult RunProgram(const std::vector<std::string>& argv, const std::string& workDir) {
    TRunResult result;
    // Standard error goes to a file so that neither pipe can fill up and block.
    fs::path errFile = fs::temp_directory_path() / ("qmtest_err_" + std::to_string(getpid()) + "_" +
                                                    std::to_string(std::random_device{}()));
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    const int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = Spawn(argv, devNull, outPipe[1], errFd, workDir);
    // The parent's copy of the write end has to go before reading: while it is open the pipe never
    // reports end of file and ReadAllFd would block.
    close(outPipe[1]);
    if (errFd >= 0)
        close(errFd);
    if (devNull >= 0)
        close(devNull);
    // Output is drained before waiting, since a child that fills the pipe blocks in write and
    // would never exit.
    if (pid > 0)
        result.Out = ReadAllFd(outPipe[0]);
    close(outPipe[0]);
    if (pid > 0) {
        const int status = WaitFor(pid);
        // Death by a signal is mapped as shells do it: signal 9 gives 128 + 9 = 137.
        result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.Err = ReadFile(errFile);
    std::error_code ec;
    fs::remove(errFile, ec);
    return result;
}

TStartedProgram::TStartedProgram(const std::vector<std::string>& argv, const fs::path& logs,
                                 const TStartOptions& options) {
    const int out = open((logs.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open((logs.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Pid = Spawn(argv, devNull, out, err, options.WorkDir, options.OwnProcessGroup);
    for (const int fd : {out, err, devNull})
        if (fd >= 0)
            close(fd);
}

TStartedProgram::~TStartedProgram() {
    if (Pid > 0 && !Status)
        Wait();
}

int TStartedProgram::Wait() {
    // The status is kept because a child can be collected only once. A failed fork becomes 127 <<
    // 8, the raw form of exit code 127, the same code Spawn's child uses when it cannot run the
    // program.
    if (!Status)
        Status = Pid > 0 ? WaitFor(Pid) : 127 << 8;
    return *Status;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Empty lines are kept: "a\n\nb" gives "a" and "", and the unfinished "b" is dropped.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    // The C++ standard fixes this generator's sequence, so the bytes do not depend on the
    // platform.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// The explicit length is needed because the data holds zero bytes; without it the string would end
// at the first one, after eight bytes.
const std::string
    TinyPng("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00"
            "\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11IDAT\x78\x9c\x63\xf8\xcf\xc0\x00\x44\x0c\x60"
            "\xf2\x3f\x00\x1b\xf2\x03\xfd\xf3\xe7\x4b\xb1\x00\x00\x00\x00IEND\xae\x42\x60\x82",
            74);

namespace {

constexpr const char* EpubCheckJar = "/usr/share/java/epubcheck.jar";

TEpubCheckResult Verdict(int exitCode, std::string report) {
    TEpubCheckResult result;
    result.ExitCode = exitCode;
    result.Report = std::move(report);
    // Searches result.Report, not report, which has just been moved from. A zero exit code alone
    // is not enough.
    result.Valid = exitCode == 0 && result.Report.find("ERROR") == std::string::npos &&
                   result.Report.find("FATAL") == std::string::npos;
    return result;
}

} // namespace

std::string EpubCheckSocket() {
    const char* socket = std::getenv("QM_EPUBCHECK_SOCKET");
    return socket ? socket : "";
}

// Sends the book's path as one line and expects a decimal exit code line followed by the report,
// up to the close of the connection. Nullopt means no usable answer, which is different from an
// invalid book.
std::optional<TEpubCheckResult> AskEpubCheckServer(const fs::path& epub) {
    const std::string socketPath = EpubCheckSocket();
    sockaddr_un address{};
    // Uses >= to leave room for the terminating zero, which the memcpy below copies as well.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // A validator that stops answering must not hang the test: after this
    // long the command-line tool is asked instead.
    timeval limit{300, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::optional<TEpubCheckResult> result;
    const std::string request = fs::absolute(epub).lexically_normal().string() + "\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into a failed send; otherwise
    // SIGPIPE would end the test process.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        const std::string reply = ReadAllFd(fd);
        const std::size_t lineEnd = reply.find('\n');
        // The first non-digit must be the line feed itself: "1\n..." passes, while "\n", "-1\n"
        // and "error\n" do not, so stoi always has digits to read.
        if (lineEnd != std::string::npos && lineEnd > 0 &&
            reply.find_first_not_of("0123456789") == lineEnd)
            result = Verdict(std::stoi(reply.substr(0, lineEnd)), reply.substr(lineEnd + 1));
    }
    close(fd);
    return result;
}

TEpubCheckResult RunEpubCheckTool(const fs::path& epub) {
    // As the validator runs: from the root, with Debian's stack size.
    const auto run = RunProgram({"java", "-Xss1024k", "-jar", EpubCheckJar,
                                 fs::absolute(epub).lexically_normal().string()},
                                "/");
    return Verdict(run.ExitCode, run.Out + run.Err);
}

TEpubCheckResult RunEpubCheck(const fs::path& epub) {
    // An answer that calls the book invalid still counts as an answer; only nullopt starts the
    // tool.
    if (auto answer = AskEpubCheckServer(epub))
        return std::move(*answer);
    return RunEpubCheckTool(epub);
}

std::vector<TZipEntry> ReadZip(const fs::path& archive) {
    std::vector<TZipEntry> entries;
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za)
        return entries;
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0)
            continue;
        TZipEntry entry;
        entry.Name = st.name;
        entry.Method = st.comp_method;
        // An entry that cannot be opened is still listed, with empty Data.
        if (zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
            entry.Data.resize(st.size);
            zip_int64_t got = zip_fread(zf, entry.Data.data(), st.size);
            // Shrinks to the bytes really read; a read error, reported as -1, leaves the data
            // empty.
            entry.Data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            zip_fclose(zf);
        }
        entries.push_back(std::move(entry));
    }
    zip_close(za);
    return entries;
}

bool WriteZip(const fs::path& archive,
              const std::vector<std::pair<std::string, std::string>>& entries) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return false;
    bool ok = true;
    for (const auto& [name, data] : entries) {
        // The final 0 means libzip borrows the buffer, and it reads it only in zip_close. The loop
        // must therefore bind by reference to the caller's strings; a copy per iteration would be
        // gone by then.
        zip_source_t* source = zip_source_buffer(za, data.data(), data.size(), 0);
        // Once added, the source belongs to the archive; after a failure it is still ours to free.
        // A repeated name fails here, as no overwrite flag is given.
        if (source == nullptr || zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            ok = false;
        }
    }
    if (!ok) {
        zip_discard(za);
        return false;
    }
    // The archive is written at this point, so a full disk or an unwritable folder shows up only
    // in this result.
    return zip_close(za) == 0;
}

} // namespace qmtest
