#include "core/UPack.h"

#include "app/CommonProc.h"
#include "app/WorkFolders.h"
#include "jobs/LogLines.h"
#include "resources/EmbeddedResources.h"
#include "resources/RawDeflate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace qm {

namespace {

constexpr std::string_view MimetypeName = "mimetype";
// Readers look for these first; the rest follows in name order.
constexpr std::string_view LeadingEntries[] = {"META-INF/container.xml", "OEBPS/content.opf",
                                               "OEBPS/toc.ncx"};

struct TPackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<std::string> InArchiveOrder(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    auto rank = [](const std::string& name) {
        auto at = std::find(std::begin(LeadingEntries), std::end(LeadingEntries), name);
        return at - std::begin(LeadingEntries);
    };
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    return names;
}

// Relative "/" names of every file below root except "mimetype", in archive order.
std::vector<std::string> ContentEntries(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc))
            continue;
        std::string name = it->path().lexically_relative(root).generic_string();
        // A packer's own files in a folder packed into itself are no content.
        if (it.depth() == 0 && TemporaryArchiveOwner(name))
            continue;
        if (name != MimetypeName)
            names.push_back(std::move(name));
    }
    if (ec)
        throw TPackError(root.string() + ": " + ec.message());
    return InArchiveOrder(std::move(names));
}

struct TZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using TZipHandle = std::unique_ptr<zip_t, TZipDiscard>;

// The archive's own file, written through a buffer. libzip's file source
// would write a temporary of its own, whose random name costs the start of
// the whole crypto library in every process; ours is already a temporary
// name held under a lock.
class TArchiveFile {
public:
    explicit TArchiveFile(std::string path) : Path(std::move(path)) { zip_error_init(&Error); }
    // An archive begun and never committed is not left behind half written.
    ~TArchiveFile() {
        Discard();
        zip_error_fini(&Error);
    }
    TArchiveFile(const TArchiveFile&) = delete;
    TArchiveFile& operator=(const TArchiveFile&) = delete;

    static zip_int64_t Command(void* self, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        return static_cast<TArchiveFile*>(self)->Run(data, length, cmd);
    }

private:
    static constexpr std::size_t BufferSize = 1 << 20;

    zip_int64_t Fail(int zipError, int systemError) {
        zip_error_set(&Error, zipError, systemError);
        return -1;
    }
    // Only the file this archive created is removed: a name already taken
    // fails at the start and is never touched.
    void Discard() {
        if (Fd >= 0)
            close(Fd);
        Fd = -1;
        Buffer.clear();
        if (Created)
            unlink(Path.c_str());
        Created = false;
    }
    bool Flush() {
        for (std::size_t done = 0; done < Buffer.size();) {
            const ssize_t n = write(Fd, Buffer.data() + done, Buffer.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = ENOSPC; // a write that takes nothing: no room left
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        Buffer.clear();
        return true;
    }
    zip_int64_t Run(void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
        case ZIP_SOURCE_STAT: // a new archive: nothing to read before it is written
            return Fail(ZIP_ER_READ, ENOENT);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&Error, data, length);
        case ZIP_SOURCE_BEGIN_WRITE:
            Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (Fd < 0)
                return Fail(ZIP_ER_OPEN, errno);
            Created = true;
            Buffer.reserve(BufferSize);
            return 0;
        case ZIP_SOURCE_WRITE: {
            const auto* bytes = static_cast<const char*>(data);
            if (Buffer.size() + length > BufferSize && !Flush())
                return Fail(ZIP_ER_WRITE, errno);
            Buffer.insert(Buffer.end(), bytes, bytes + length);
            if (Buffer.size() >= BufferSize && !Flush())
                return Fail(ZIP_ER_WRITE, errno);
            Written = std::max(Written, Position + length);
            Position += length;
            return static_cast<zip_int64_t>(length);
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(Position);
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &Error);
            if (!args)
                return -1;
            const zip_int64_t base = args->whence == SEEK_SET   ? 0
                                     : args->whence == SEEK_CUR ? static_cast<zip_int64_t>(Position)
                                                                : static_cast<zip_int64_t>(Written);
            const zip_int64_t target = base + args->offset;
            if (target < 0)
                return Fail(ZIP_ER_INVAL, 0);
            if (!Flush() || lseek(Fd, target, SEEK_SET) < 0)
                return Fail(ZIP_ER_SEEK, errno);
            Position = static_cast<zip_uint64_t>(target);
            return 0;
        }
        case ZIP_SOURCE_COMMIT_WRITE: {
            const bool flushed = Flush();
            const int flushError = errno;
            const int closed = close(Fd);
            Fd = -1;
            if (!flushed || closed != 0) {
                const int why = flushed ? errno : flushError;
                Discard();
                return Fail(ZIP_ER_WRITE, why);
            }
            Created = false; // the book's now
            return 0;
        }
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            Discard();
            return 0;
        case ZIP_SOURCE_FREE:
            return 0;
        default: // reading back is never asked of a new archive
            return Fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    std::string Path;
    int Fd = -1;
    bool Created = false;
    std::vector<char> Buffer;
    zip_uint64_t Position = 0; // where the next byte goes
    zip_uint64_t Written = 0;  // the file's length, with what is still buffered
    zip_error_t Error;
};

// Deflating a JPEG, PNG or GIF again gains nothing and costs most of the
// packing time of a book with pictures; they are stored as they are.
bool IsCompressedPicture(const std::string& name) {
    std::string ext = LowerAscii(ExtractFileExt(name));
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif";
}

struct TFileBytes {
    std::string Data;
    int Errno = 0;
};

TFileBytes ReadWhole(const fs::path& file, std::uint64_t expected) {
    TFileBytes result;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.Errno = errno;
        return result;
    }
    result.Data.resize(expected);
    std::size_t have = 0;
    char more[4096]; // a file grown since it was looked at
    for (;;) {
        const bool full = have == result.Data.size();
        ssize_t n = full ? read(fd, more, sizeof more)
                         : read(fd, result.Data.data() + have, result.Data.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.Errno = errno;
            break;
        }
        if (n == 0)
            break;
        if (full)
            result.Data.append(more, static_cast<std::size_t>(n));
        have += static_cast<std::size_t>(n);
    }
    close(fd);
    result.Data.resize(have);
    return result;
}

// An entry's deflate stream as the archive takes it.
struct TDeflated {
    std::string Stream;
    std::uint64_t Size = 0;
    std::uint32_t Crc = 0;
    int Errno = 0; // why there is no stream
};

TDeflated DeflateBytes(std::string_view data) {
    TDeflated result;
    try {
        result.Size = data.size();
        result.Crc = Crc32(data);
        if (!RawDeflate(data, result.Stream))
            result.Errno = ENOMEM;
    } catch (const std::bad_alloc&) {
        result.Errno = ENOMEM;
    }
    return result;
}

TDeflated DeflateFile(const fs::path& file, std::uint64_t size) {
    TDeflated result;
    try {
        TFileBytes bytes = ReadWhole(file, size);
        if (bytes.Errno != 0) {
            result.Errno = bytes.Errno;
            return result;
        }
        return DeflateBytes(bytes.Data);
    } catch (const std::bad_alloc&) {
        result.Errno = ENOMEM;
    }
    return result;
}

// Deflates the text entries on worker threads while libzip writes the archive,
// each entry ready before libzip asks for it. Only a window of entries ahead
// of the one being written is read and deflated, so a book of any size holds
// a bounded part of itself in memory.
class TDeflateQueue {
public:
    std::size_t Add(fs::path file, std::uint64_t size) {
        Jobs.push_back(TJob{std::move(file), nullptr, size, TState::Waiting, {}});
        return Jobs.size() - 1;
    }
    // Bytes held in memory; they are freed once deflated.
    std::size_t AddHeld(std::string& bytes) {
        Jobs.push_back(TJob{{}, &bytes, bytes.size(), TState::Waiting, {}});
        return Jobs.size() - 1;
    }
    // The calling thread deflates as well, whenever it waits for an entry.
    // A helper's start and its compressor's tables cost more than
    // deflating a few pages, so a small book's text is deflated here alone.
    void Start() {
        std::uint64_t total = 0;
        for (const TJob& job : Jobs)
            total += job.Size;
        if (total < MinBytesForWorkers)
            return;
        unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        std::size_t workers = std::min<std::size_t>(threads - 1, Jobs.size());
        for (std::size_t i = 0; i < workers; ++i)
            Workers.emplace_back([this] { Work(); });
    }
    ~TDeflateQueue() {
        {
            std::lock_guard lock(Lock);
            Stopping = true;
        }
        Changed.notify_all();
    }
    TDeflateQueue() = default;
    TDeflateQueue(const TDeflateQueue&) = delete;
    TDeflateQueue& operator=(const TDeflateQueue&) = delete;

    // Valid until Release(job).
    const TDeflated& Wait(std::size_t job) {
        std::unique_lock lock(Lock);
        if (Jobs[job].State == TState::Waiting)
            Run(job, lock);
        // While a worker deflates this entry, the caller deflates one further
        // on rather than idle: otherwise the workers, always a step ahead,
        // would leave it nothing but waiting.
        std::optional<std::size_t> next;
        while (Jobs[job].State == TState::Working) {
            if ((next = NextToBegin())) {
                Run(*next, lock);
                continue;
            }
            Changed.wait(
                lock, [&] { return Jobs[job].State != TState::Working || (next = NextToBegin()); });
        }
        return Jobs[job].Result;
    }
    void Release(std::size_t job) {
        {
            std::lock_guard lock(Lock);
            TJob& done = Jobs[job];
            if (done.State != TState::Ready)
                return;
            done.State = TState::Released;
            std::string().swap(done.Result.Stream); // a move would keep the buffer
            HeldBytes -= done.Size;
            while (Front < Jobs.size() && Jobs[Front].State == TState::Released)
                ++Front;
        }
        Changed.notify_all();
    }

private:
    // Ahead of the entry being written: at most this many entries and, past
    // the first, this many bytes of their text.
    static constexpr std::size_t MaxAhead = 16;
    static constexpr std::uint64_t MaxHeldBytes = 32u << 20;
    static constexpr std::uint64_t MinBytesForWorkers = 16u << 10;

    enum class TState { Waiting, Working, Ready, Released };
    struct TJob {
        fs::path File;
        std::string* Held = nullptr;
        std::uint64_t Size = 0;
        TState State = TState::Waiting;
        TDeflated Result;
    };

    // The next entry a worker may begin, or none.
    std::optional<std::size_t> NextToBegin() {
        while (Claim < Jobs.size() && Jobs[Claim].State != TState::Waiting)
            ++Claim;
        if (Claim == Jobs.size() || Claim >= Front + MaxAhead)
            return std::nullopt;
        if (HeldBytes > 0 && HeldBytes + Jobs[Claim].Size > MaxHeldBytes)
            return std::nullopt;
        return Claim;
    }
    void Run(std::size_t job, std::unique_lock<std::mutex>& lock) {
        TJob& work = Jobs[job];
        work.State = TState::Working;
        HeldBytes += work.Size;
        lock.unlock();
        TDeflated result;
        if (work.Held) {
            result = DeflateBytes(*work.Held);
            std::string().swap(*work.Held);
        } else {
            result = DeflateFile(work.File, work.Size);
        }
        lock.lock();
        work.Result = std::move(result);
        work.State = TState::Ready;
        Changed.notify_all();
    }
    void Work() {
        std::unique_lock lock(Lock);
        for (;;) {
            std::optional<std::size_t> job;
            Changed.wait(lock, [&] { return Stopping || (job = NextToBegin()); });
            if (Stopping)
                return;
            Run(*job, lock);
        }
    }

    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TJob> Jobs; // fixed once Start has run
    std::size_t Front = 0;  // the first entry not yet written
    std::size_t Claim = 0;  // no entry before it waits to be begun
    std::uint64_t HeldBytes = 0;
    bool Stopping = false;
    std::vector<std::jthread> Workers; // last: joined before the rest goes
};

// What libzip reads for an entry deflated here or at build time. Its stat
// names the deflate method, so zip_close copies the stream as it is.
struct TDeflatedEntry {
    const TPreDeflated* Bundled = nullptr;
    TDeflateQueue* Queue = nullptr;
    std::size_t Job = 0;
    struct stat File {};

    bool Known = false;
    bool Held = false;
    std::string_view Stream;
    std::uint64_t Size = 0;
    std::uint32_t Crc = 0;
    std::uint64_t Offset = 0;
    zip_error_t Error{};

    bool Fetch(bool needStream) {
        if (Bundled) {
            Stream = Bundled->Deflated;
            Size = Bundled->Data.size();
            Crc = Bundled->Crc;
            Known = true;
            return true;
        }
        if (Known && (Held || !needStream))
            return true;
        if (Known) { // written already; libzip reads each entry once
            zip_error_set(&Error, ZIP_ER_INTERNAL, 0);
            return false;
        }
        const TDeflated& result = Queue->Wait(Job);
        if (result.Errno != 0) {
            zip_error_set(&Error, ZIP_ER_READ, result.Errno);
            return false;
        }
        Stream = result.Stream;
        Size = result.Size;
        Crc = result.Crc;
        Known = Held = true;
        return true;
    }
    void Drop() {
        if (Held)
            Queue->Release(Job);
        Held = false;
        Stream = {};
    }
};

zip_int64_t DeflatedEntryCommand(void* userdata, void* data, zip_uint64_t length,
                                 zip_source_cmd_t command) {
    auto& entry = *static_cast<TDeflatedEntry*>(userdata);
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &entry.Error);
        if (!st || !entry.Fetch(false))
            return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                    ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
        st->size = entry.Size;
        st->comp_size = entry.Stream.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->crc = entry.Crc;
        st->mtime = entry.File.st_mtime;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &entry.Error);
        if (!attributes)
            return -1;
        attributes->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM |
                             ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES |
                             ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        attributes->host_system = ZIP_OPSYS_UNIX;
        attributes->external_file_attributes = static_cast<zip_uint32_t>(entry.File.st_mode) << 16;
        // Bits 1 and 2 tell a deflate stream's level; 01 is the best.
        attributes->general_purpose_bit_flags = 0x2;
        attributes->general_purpose_bit_mask = 0x6;
        return sizeof(zip_file_attributes_t);
    }
    case ZIP_SOURCE_OPEN:
        if (!entry.Fetch(true))
            return -1;
        entry.Offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        std::uint64_t left = entry.Stream.size() - entry.Offset;
        std::uint64_t n = std::min<std::uint64_t>(left, length);
        std::memcpy(data, entry.Stream.data() + entry.Offset, n);
        entry.Offset += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        entry.Drop();
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&entry.Error, data, length);
    case ZIP_SOURCE_FREE:
        return 0;
    default:
        zip_error_set(&entry.Error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

bool AnyBundledOfSize(std::uint64_t size) {
    for (const TPreDeflated& bundled : PreDeflatedFiles())
        if (bundled.Data.size() == size)
            return true;
    return false;
}

// The bundled file these bytes still are, if any.
const TPreDeflated* BundledCopy(std::string_view bytes) {
    for (const TPreDeflated& bundled : PreDeflatedFiles())
        if (bundled.Data == bytes)
            return &bundled;
    return nullptr;
}

const TPreDeflated* BundledCopy(const fs::path& file, std::uint64_t size) {
    if (!AnyBundledOfSize(size))
        return nullptr;
    TFileBytes bytes = ReadWhole(file, size);
    return bytes.Errno == 0 ? BundledCopy(bytes.Data) : nullptr;
}

void AddSource(zip_t* archive, zip_source_t* source, const std::string& name,
               std::optional<zip_int32_t> method) {
    if (!source)
        throw TPackError(zip_strerror(archive));
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw TPackError(zip_strerror(archive));
    }
    if (method && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), *method,
                                           *method == ZIP_CM_STORE ? 0 : 9) != 0)
        throw TPackError(zip_strerror(archive));
}

void AddStoredFile(zip_t* archive, const fs::path& file, const std::string& name) {
    AddSource(archive, zip_source_file(archive, file.c_str(), 0, -1), name, ZIP_CM_STORE);
}

void WriteArchive(const std::string& target, const fs::path& root,
                  const std::vector<TBundledEntry>& bundled, std::vector<THeldEntry>& held) {
    std::error_code ec;
    // A book held whole has no folder on disk.
    std::vector<std::string> names =
        held.empty() || fs::exists(root, ec) ? ContentEntries(root) : std::vector<std::string>{};
    std::map<std::string, std::string*> heldBytes;
    for (THeldEntry& entry : held)
        if (entry.Name != MimetypeName)
            heldBytes[entry.Name] = &entry.Bytes;
    if (!heldBytes.empty()) {
        std::erase_if(names, [&](const std::string& name) { return heldBytes.contains(name); });
        for (const auto& entry : heldBytes)
            names.push_back(entry.first);
    }
    std::map<std::string, const TPreDeflated*> inMemory;
    // A file on disk or held of the same name is the one packed.
    const std::set<std::string> taken(names.begin(), names.end());
    for (const TBundledEntry& entry : bundled)
        if (entry.File && !taken.contains(entry.Name) &&
            inMemory.emplace(entry.Name, entry.File).second)
            names.push_back(entry.Name);
    if (!inMemory.empty() || !heldBytes.empty())
        names = InArchiveOrder(std::move(names));
    TDeflateQueue queue;
    // Addresses handed to libzip: sized once, never moved.
    std::vector<TDeflatedEntry> entries(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        TDeflatedEntry& entry = entries[i];
        if (const auto kept = heldBytes.find(names[i]); kept != heldBytes.end()) {
            if (IsCompressedPicture(names[i]))
                continue; // stored as it is
            // The style sheet a book takes unchanged is deflated already.
            entry.Bundled = BundledCopy(*kept->second);
            if (!entry.Bundled) {
                entry.Queue = &queue;
                entry.Job = queue.AddHeld(*kept->second);
            }
            entry.File.st_mode = S_IFREG | 0644;
            entry.File.st_mtime = std::time(nullptr);
            continue;
        }
        if (const auto known = inMemory.find(names[i]); known != inMemory.end()) {
            // As if just written: a plain file of now.
            entry.Bundled = known->second;
            entry.File.st_mode = S_IFREG | 0644;
            entry.File.st_mtime = std::time(nullptr);
            continue;
        }
        if (IsCompressedPicture(names[i]))
            continue;
        const fs::path file = root / fs::path(names[i]);
        if (stat(file.c_str(), &entry.File) != 0)
            throw TPackError(file.string() + ": " + std::strerror(errno));
        const auto size = static_cast<std::uint64_t>(entry.File.st_size);
        entry.Bundled = BundledCopy(file, size);
        if (!entry.Bundled) {
            entry.Queue = &queue;
            entry.Job = queue.Add(file, size);
        }
    }

    TArchiveFile file(target);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* sink = zip_source_function_create(TArchiveFile::Command, &file, &error);
    TZipHandle archive(sink ? zip_open_from_source(sink, ZIP_CREATE, &error) : nullptr);
    if (!archive) {
        if (sink)
            zip_source_free(sink);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw TPackError(target + ": " + text);
    }
    zip_error_fini(&error);
    const auto mimetype = std::find_if(held.begin(), held.end(), [](const THeldEntry& entry) {
        return entry.Name == MimetypeName;
    });
    if (mimetype != held.end())
        AddSource(
            archive.get(),
            zip_source_buffer(archive.get(), mimetype->Bytes.data(), mimetype->Bytes.size(), 0),
            std::string(MimetypeName), ZIP_CM_STORE);
    else if (fs::is_regular_file(root / MimetypeName, ec))
        AddStoredFile(archive.get(), root / MimetypeName, std::string(MimetypeName));
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (IsCompressedPicture(names[i])) {
            if (const auto kept = heldBytes.find(names[i]); kept != heldBytes.end())
                AddSource(
                    archive.get(),
                    zip_source_buffer(archive.get(), kept->second->data(), kept->second->size(), 0),
                    names[i], ZIP_CM_STORE);
            else
                AddStoredFile(archive.get(), root / fs::path(names[i]), names[i]);
            continue;
        }
        AddSource(archive.get(),
                  zip_source_function(archive.get(), DeflatedEntryCommand, &entries[i]), names[i],
                  std::nullopt);
    }
    // libzip writes no file at all for an empty archive.
    if (zip_get_num_entries(archive.get(), 0) == 0)
        throw TPackError(root.string() + ": no files to pack");
    queue.Start();
    // On failure zip_close removes what it wrote.
    if (zip_close(archive.get()) != 0)
        throw TPackError(zip_strerror(archive.get()));
    archive.release();
}

// The longest name the folder takes; the temporary names must fit as well.
std::size_t NameLimit(const std::string& outputDir) {
    long limit = pathconf(outputDir.empty() ? "." : outputDir.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// stem + suffix + ext cut to limit bytes at the end of the stem, never inside
// a UTF-8 character.
std::string FittedName(const std::string& stem, const std::string& suffix, const std::string& ext,
                       std::size_t limit) {
    std::size_t room = limit > suffix.size() + ext.size() ? limit - suffix.size() - ext.size() : 0;
    std::size_t cut = std::min(stem.size(), room);
    while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
        --cut;
    return stem.substr(0, cut) + suffix + ext;
}

// Gives the finished archive a name of its own without ever replacing a file:
// the first of name, name_1, name_2... that is free at the moment of the rename.
std::string TakeFreeName(const std::string& temporary, const std::string& outputDir,
                         const std::string& stem, const std::string& ext, std::size_t limit,
                         const TNameClaim& claim) {
    constexpr unsigned long MaxNumber = 100000;
    for (unsigned long n = 0; n <= MaxNumber; ++n) {
        std::string target =
            outputDir +
            FittedName(stem, n == 0 ? std::string() : "_" + std::to_string(n), ext, limit);
        if (claim && !claim(target))
            continue;
        if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            throw TPackError(target + ": " + std::strerror(errno));
        // A file system without the flag still refuses a link over a file.
        if (link(temporary.c_str(), target.c_str()) == 0) {
            unlink(temporary.c_str());
            return target;
        }
        if (errno != EEXIST)
            throw TPackError(target + ": " + std::strerror(errno));
    }
    throw TPackError(outputDir + stem + ext + ": no free name");
}

// Removes the temporary archive unless it was given its final name. Its lock
// is held from before the first byte to after the rename, so that a run in
// another PID namespace sharing the folder never takes it for a leftover.
class TTemporaryArchive {
public:
    explicit TTemporaryArchive(std::string path)
        : Path(std::move(path)), LockPath(TemporaryArchiveLockName(Path)),
          Lock(TLeftoverLock::OwnFile(LockPath)) {
        if (!Lock.Held())
            throw TPackError(LockPath + ": " + std::strerror(errno));
    }
    ~TTemporaryArchive() {
        if (!Path.empty())
            unlink(Path.c_str());
        Lock.RemoveAndRelease(LockPath);
    }
    TTemporaryArchive(const TTemporaryArchive&) = delete;
    TTemporaryArchive& operator=(const TTemporaryArchive&) = delete;
    const std::string& Name() const { return Path; }
    void Published() { Path.clear(); }

private:
    std::string Path;
    std::string LockPath;
    TLeftoverLock Lock;
};

std::string Publish(TTemporaryArchive& archive, const std::string& outputDir,
                    const std::string& stem, const std::string& ext, std::size_t limit,
                    bool replaceExisting, const TNameClaim& claim) {
    if (replaceExisting) {
        std::string target = outputDir + FittedName(stem, {}, ext, limit);
        struct stat st {};
        // Only a file is replaced; a folder of that name keeps it and the book
        // takes the next free name, as does a book whose name another book
        // of the run has taken.
        if ((lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) &&
            (!claim || claim(target))) {
            if (rename(archive.Name().c_str(), target.c_str()) != 0)
                throw TPackError(target + ": " + std::strerror(errno));
            archive.Published();
            return target;
        }
    }
    std::string target = TakeFreeName(archive.Name(), outputDir, stem, ext, limit, claim);
    archive.Published();
    return target;
}

} // namespace

std::string DoPack(const std::string& outputDir, const std::string& epubName,
                   const std::string& rootDir, bool noPack, bool replaceExisting,
                   const TPackCheck& beforeRename, const TNameClaim& claim,
                   const std::vector<TBundledEntry>& bundled, std::vector<THeldEntry> held) {
    if (noPack)
        return {};
    const pid_t pid = getpid();
    const std::size_t extra = TemporaryArchiveExtraLength(pid);
    const std::size_t nameMax = NameLimit(outputDir);
    const std::size_t limit = nameMax > extra ? nameMax - extra : 1;
    const std::string ext = ExtractFileExt(epubName);
    const std::string stem = ChangeFileExt(epubName, "");
    try {
        TTemporaryArchive archive(outputDir +
                                  TemporaryArchiveName(FittedName(stem, {}, ext, limit), pid));
        // One left by an earlier holder of the lock is nobody's any more.
        unlink(archive.Name().c_str());
        WriteArchive(archive.Name(), fs::path(rootDir), bundled, held);
        if (beforeRename && !beforeRename(archive.Name()))
            throw TPackError(archive.Name() + ": the archive was not finished");
        return Publish(archive, outputDir, stem, ext, limit, replaceExisting, claim);
    } catch (const TPackError& e) {
        AddLogLine("DoPack : " + std::string(e.what()));
        return {};
    }
}

} // namespace qm
