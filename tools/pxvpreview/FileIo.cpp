/*
 * Loads a file into memory, settles which path a result may go to, and puts the result there
 * through a temporary file and a rename. ResolveOutput has to come before WriteFileReplacing,
 * because the rename replaces whatever stands at the path, a symbolic link included. The Windows
 * and POSIX halves supply the same set of helpers with the same contracts, so WriteFileReplacing
 * is written once on top of them. Failures come back as text in error, fetched before any cleanup
 * call can overwrite the system's error code.
 */
#include "FileIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <windows.h>

#include "WindowsFileIdentity.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pxv {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string ErrnoText(int code)
{
    return std::strerror(code);
}

// The folder part of path, with its trailing separator ("" for a bare name).
std::string FolderOf(const std::string& path)
{
#ifdef _WIN32
    const std::size_t cut = path.find_last_of("/\\:");
#else
    const std::size_t cut = path.rfind('/');
#endif
    // The separator stays, so a name can be appended directly: "a/b.bmp" gives "a/". On Windows
    // the colon counts too, so "C:x.bmp" gives "C:".
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The temporary lies in the folder of path so that the final rename stays on one volume. For
// "out/a.bmp", process 42 and attempt 0 the name is "out/.pxvpreview-42-0.tmp".
std::string TemporaryName(const std::string& path, unsigned long processId, int attempt)
{
    return FolderOf(path) + ".pxvpreview-" + std::to_string(processId) + "-" + std::to_string(attempt) +
           ".tmp";
}

constexpr int kNameAttempts = 100;

// This text and those of NotAFile start with a verb because the caller prints the file name in
// front of them.
const char kInputItself[] = "is the input file; name another output";

std::string NotAFile(const char* kind)
{
    return std::string("is ") + kind + ", not a regular file: name a file for the result";
}

#ifdef _WIN32

std::string LastErrorText()
{
    const DWORD code = GetLastError();
    char text[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break; both go, so that the error stays on one
    // line.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.' ||
                          text[length - 1] == ' '))
        text[--length] = '\0';
    if (length == 0) return "error " + std::to_string(code);
    return text;
}

bool WriteAll(HANDLE file, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        // WriteFile takes a 32-bit count, so large buffers go out in pieces of at most 1 GiB: 2.5
        // GiB is written as 1, 1 and 0.5.
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        // A successful write of zero bytes counts as failure, since the loop would otherwise make
        // no progress and never end.
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool WriteTemporary(const std::string& temporary, const std::uint8_t* data, std::size_t size,
                    std::string& error, bool& nameTaken)
{
    // CREATE_NEW fails when the name exists, so another file is never overwritten. nameTaken
    // reports just that case, and the caller then tries the next name.
    HANDLE raw =
        CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        nameTaken = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS;
        error = "cannot create a temporary file in the output folder: " + LastErrorText();
        return false;
    }
    bool ok = WriteAll(raw, data, size);
    if (!ok) error = "cannot write the output: " + LastErrorText();
    // The handle is closed whatever happened before, but a failed close sets the message only when
    // the writes succeeded, so the first error is kept.
    if (!CloseHandle(raw) && ok) {
        error = "cannot write the output: " + LastErrorText();
        ok = false;
    }
    // Deletion waits until the handle is closed: the file was opened without sharing, so it could
    // not be deleted by name before.
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

bool ReplaceWith(const std::string& temporary, const std::string& path, std::string& error)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
    // which could leave path half written.
    if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    error = "cannot replace the output: " + LastErrorText();
    DeleteFileA(temporary.c_str());
    return false;
}

unsigned long ProcessId()
{
    return GetCurrentProcessId();
}

// The name of the file itself, links resolved; fallback when the system has none.
std::string FinalPath(HANDLE file, const std::string& fallback)
{
    char path[MAX_PATH + 8] = "";
    const DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, FILE_NAME_NORMALIZED);
    // On success the length excludes the terminator; when the buffer is too small it is the size
    // needed. Anything not below the buffer size therefore means that no path was stored.
    if (length == 0 || length >= sizeof path) return fallback;
    std::string final(path, length);
    DropDrivePrefix(final);
    return final;
}

// Compares what the system reports about the two opened files, not their names, so a different
// spelling does not hide a match.
bool IsInput(const std::string& input, const BY_HANDLE_FILE_INFORMATION& output)
{
    const HANDLE file = OpenForAttributes(input);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool same = GetFileInformationByHandle(file, &info) && SameFile(info, output);
    CloseHandle(file);
    return same;
}

#else

bool WriteAll(int file, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(file, data, size);
        // A signal that arrives before any byte is written is no failure; the same range is tried
        // again. A short write just advances data and goes round once more.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool WriteTemporary(const std::string& temporary, const std::uint8_t* data, std::size_t size,
                    std::string& error, bool& nameTaken)
{
    // O_EXCL makes the call fail if the name exists, even as a symbolic link. The process umask
    // narrows the 0666 permissions.
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0) {
        nameTaken = errno == EEXIST;
        error = "cannot create a temporary file in the output folder: " + ErrnoText(errno);
        return false;
    }
    bool ok = WriteAll(file, data, size);
    if (!ok) error = "cannot write the output: " + ErrnoText(errno);
    // Some file systems report a failed write only at close, so its result decides success as
    // well.
    if (::close(file) != 0 && ok) {
        error = "cannot write the output: " + ErrnoText(errno);
        ok = false;
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

bool ReplaceWith(const std::string& temporary, const std::string& path, std::string& error)
{
    if (std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    error = "cannot replace the output: " + ErrnoText(errno);
    ::unlink(temporary.c_str());
    return false;
}

unsigned long ProcessId()
{
    return static_cast<unsigned long>(::getpid());
}

// Bounds the walk in ResolveOutput, so that links pointing at each other end in an error: 40 links
// are followed and a 41st is refused.
constexpr int kMaxLinks = 40;

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// Where the link at path leads, relative targets taken from the link's folder.
bool ReadLink(const std::string& path, std::string& next)
{
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), &buffer[0], buffer.size());
    // readlink cuts a long target without saying so and adds no terminator. A result that fills
    // the buffer may be cut, so it is refused.
    if (length <= 0 || std::size_t(length) >= buffer.size()) return false;
    buffer.resize(std::size_t(length));
    // A link "pics/out.bmp" to "../a.bmp" gives "pics/../a.bmp". The right side is complete before
    // the assignment, so next may be the same string as path, as in ResolveOutput.
    next = buffer[0] == '/' ? buffer : FolderOf(path) + buffer;
    return true;
}

#endif

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open: " + ErrnoText(errno);
        return false;
    }
    // Bytes gather in a local vector, so the caller's vector is untouched on failure.
    std::vector<std::uint8_t> content;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        // Checked before the chunk is added, so content never grows past the limit; a file of
        // exactly 1 GiB still passes.
        if (content.size() + got > kMaxInputBytes) {
            error = "file too large (more than 1 GiB)";
            return false;
        }
        content.insert(content.end(), chunk, chunk + got);
        // A short read means end of file or an error, which ferror tells apart below. A file of
        // exactly 64 KiB takes a second read that returns 0.
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file.get())) {
        error = "cannot read: " + ErrnoText(errno);
        return false;
    }
    bytes = std::move(content);
    return true;
}

#ifdef _WIN32

bool ResolveOutput(const std::string& input, const std::string& output, std::string& target,
                   std::string& error)
{
    target = output;
    const HANDLE file = OpenForAttributes(output);
    if (file == INVALID_HANDLE_VALUE) {
        // A link to nothing is seen where the system shows links (Windows);
        // it must not be replaced by the rename.
        const DWORD openError = GetLastError();
        // Both the code and its text are taken before GetFileAttributesA, which may change the
        // last error.
        const std::string openText = LastErrorText();
        const DWORD attributes = GetFileAttributesA(output.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES && IsMissing(openError)) return true;  // a new file
        error = IsMissing(openError) ? "is a symbolic link to nothing: name the file itself"
                                     : "cannot be replaced: " + openText;
        return false;
    }
    const DWORD type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    const std::string final = FinalPath(file, output);
    CloseHandle(file);
    if (const char* kind = NotAFileKind(type, known, info))
        error = NotAFile(kind);
    else if (IsInput(input, info))
        error = kInputItself;
    // error doubles as the refusal flag here, so it must be empty on entry.
    if (!error.empty()) return false;
    target = final;
    return true;
}

#else

bool ResolveOutput(const std::string& input, const std::string& output, std::string& target,
                   std::string& error)
{
    std::string path = output;
    struct stat info;
    for (int links = 0;; ++links) {
        // lstat looks at the link itself, not at its target. For a link to a missing file the walk
        // arrives at the missing name, which becomes the target, and the link stays.
        if (::lstat(path.c_str(), &info) != 0) {
            target = path;  // a new file (or one the write will say why it cannot make)
            return true;
        }
        if (!S_ISLNK(info.st_mode)) break;
        if (links == kMaxLinks || !ReadLink(path, path)) {
            error = "is a symbolic link that leads nowhere this tool can follow";
            return false;
        }
    }
    if (!S_ISREG(info.st_mode)) {
        error = NotAFile(KindOf(info.st_mode));
        return false;
    }
    struct stat in;
    // Device and inode together identify a file, so hard links and other spellings of the input
    // are caught too.
    if (::stat(input.c_str(), &in) == 0 && in.st_dev == info.st_dev && in.st_ino == info.st_ino) {
        error = kInputItself;
        return false;
    }
    target = path;
    return true;
}

#endif

bool WriteFileReplacing(const std::string& path, const std::uint8_t* data, std::size_t size,
                        std::string& error)
{
    // Only a taken name leads to another attempt, for instance a leftover of an earlier process
    // with the same id. Any other failure would repeat, so it ends the loop at once.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string temporary = TemporaryName(path, ProcessId(), attempt);
        bool nameTaken = false;
        if (WriteTemporary(temporary, data, size, error, nameTaken))
            return ReplaceWith(temporary, path, error);
        if (!nameTaken) return false;
    }
    // All names were taken; error still holds the message of the last attempt.
    return false;
}

}  // namespace pxv
