#include "tests/TestSupport.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
        if (fs::create_directory(candidate)) {
            Root = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

TScratchDir::~TScratchDir() {
    std::error_code ec;
    // Tests may leave read-only entries behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(Root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(Root, ec);
}

void WriteFile(const fs::path& path, const std::string& contents) {
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path CorpusDir() {
    fs::path dir = QM_CORPUS_DIR;
    std::error_code ec;
    return fs::is_directory(dir, ec) ? dir : fs::path();
}

namespace {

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

TRunResult RunProgram(const std::vector<std::string>& argv, const std::string& workDir) {
    TRunResult result;
    // Standard error goes to a file so that neither pipe can fill up and block.
    fs::path errFile = fs::temp_directory_path() / ("qmtest_err_" + std::to_string(getpid()) + "_" +
                                                    std::to_string(std::random_device{}()));
    int outPipe[2];
    if (pipe(outPipe) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(outPipe[1], 1);
        if (errFd >= 0)
            dup2(errFd, 2);
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, 0);
        close(outPipe[0]);
        close(outPipe[1]);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(outPipe[1]);
    result.Out = ReadAllFd(outPipe[0]);
    close(outPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Err = ReadFile(errFile);
    std::error_code ec;
    fs::remove(errFile, ec);
    return result;
}

TEpubCheckResult RunEpubCheck(const fs::path& epub) {
    auto run = RunProgram({"java", "-jar", "/usr/share/java/epubcheck.jar", epub.string()});
    TEpubCheckResult result;
    result.Report = run.Out + run.Err;
    result.Valid = run.ExitCode == 0 && result.Report.find("ERROR") == std::string::npos &&
                   result.Report.find("FATAL") == std::string::npos;
    return result;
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
        if (zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
            entry.Data.resize(st.size);
            zip_int64_t got = zip_fread(zf, entry.Data.data(), st.size);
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
        zip_source_t* source = zip_source_buffer(za, data.data(), data.size(), 0);
        if (source == nullptr || zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            ok = false;
        }
    }
    if (!ok) {
        zip_discard(za);
        return false;
    }
    return zip_close(za) == 0;
}

} // namespace qmtest
