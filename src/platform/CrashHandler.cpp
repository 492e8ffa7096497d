/*
 * Keeps all crash-time state in static storage that Install fills, so OnFatalSignal needs no
 * allocation. On a fatal signal the handler calls WriteDump, which creates a uniquely named file
 * and streams header, registers, backtrace, stack and memory map through the buffered Out writer.
 * StartSender then forks and execs the sender with argv pointing at the new dump path, and the
 * default action is restored and the signal raised again. theInstalled gates the handler,
 * theHandling lets only the first fatal signal write a dump, and theInstallMutex serializes
 * Install, Uninstall and WriteDumpNow.
 */
#include "platform/CrashHandler.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "base/HexDigits.h"

extern char** environ;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kPathCapacity = 4096;
constexpr size_t kTextCapacity = 256;
constexpr size_t kMapsCapacity = 512 * 1024;
constexpr size_t kStackBytes = 16 * 1024;
constexpr int kBacktraceDepth = 64;

// Everything the handler touches, prepared by Install. Static storage: nothing is allocated at
// crash time and nothing is ever freed under a running handler.
struct State {
    char folder[kPathCapacity];
    char sender[kPathCapacity];
    char product[kTextCapacity];
    char version[kTextCapacity];
    // The extra 64 bytes hold "/", up to 20 digits of seconds, "-", up to 20 digits of pid, "-",
    // up to 10 digits of counter and ".dmp" with its terminator: 58 bytes at most after a folder
    // of at most 4095 characters.
    char dumpPath[kPathCapacity + 64];
    // Sender, dump path, product, version and the terminating null; argv[1] points into dumpPath,
    // so execve always sees the path the latest WriteDump produced.
    char* argv[5];
    struct sigaction previous[kSignalCount];
    std::terminate_handler previousTerminate;
    pid_t installingThread;
    bool altStackSet;
    stack_t previousAltStack;
    // Bumped on every open attempt, so dumps made in the same second by the same process still get
    // distinct names.
    unsigned counter;
};

State theState;
std::atomic<bool> theInstalled{false};
// Set on the first entry into the handler and cleared only by Install, so a second fatal signal,
// from another thread or from inside the dump code, skips the dump and only dies.
volatile sig_atomic_t theHandling = 0;
std::mutex theInstallMutex;
alignas(16) char theAltStack[64 * 1024];
// The memory map is read here rather than into a heap buffer because the handler must not
// allocate; a map longer than 512 KiB is cut off.
char theMaps[kMapsCapacity];

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Rejects text that does not fit together with its terminator, or that holds a zero byte, because
// the C string would be cut short: a capacity of 256 takes at most 255 characters.
bool CopyText(char* target, size_t capacity, const std::string& text) {
    if (text.size() >= capacity || text.find('\0') != std::string::npos) {
        return false;
    }
    std::memcpy(target, text.c_str(), text.size() + 1);
    return true;
}

// Decimal and hexadecimal text without the C library's formatting (not async-signal-safe).
size_t FormatUnsigned(char* out, unsigned long long value, unsigned base) {
    char digits[32];
    size_t count = 0;
    do {
        const unsigned digit = static_cast<unsigned>(value % base);
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    return count;
}

// A small buffered writer over a file descriptor.
class Out {
public:
    explicit Out(int fd) : _fd(fd) {}
    ~Out() { Flush(); }
    // Copies in parts that fit the 4096-byte buffer and flushes whenever it is full, so a write of
    // any size passes through.
    void Bytes(const char* data, size_t size) {
        while (size > 0) {
            if (_used == sizeof(_buffer)) {
                Flush();
            }
            const size_t room = sizeof(_buffer) - _used;
            const size_t part = size < room ? size : room;
            std::memcpy(_buffer + _used, data, part);
            _used += part;
            data += part;
            size -= part;
        }
    }
    void Text(const char* text) { Bytes(text, std::strlen(text)); }
    void Decimal(long long value) {
        char digits[32];
        if (value < 0) {
            Text("-");
            // Negating value + 1 and adding 1 back avoids signed overflow at the lowest value:
            // -9223372036854775808 becomes 9223372036854775807 as a positive number and then
            // 9223372036854775808 as an unsigned one.
            Bytes(digits, FormatUnsigned(digits, static_cast<unsigned long long>(-(value + 1)) + 1, 10));
        } else {
            Bytes(digits, FormatUnsigned(digits, static_cast<unsigned long long>(value), 10));
        }
    }
    void Hex(unsigned long long value) {
        char digits[32];
        Text("0x");
        Bytes(digits, FormatUnsigned(digits, value, 16));
    }
    void Line(const char* key, long long value) {
        Text(key);
        Text(" ");
        Decimal(value);
        Text("\n");
    }
    // Resumes after partial writes and retries EINTR; any other error or a zero write drops the
    // rest. The buffer is emptied either way.
    void Flush() {
        size_t done = 0;
        while (done < _used) {
            const ssize_t written = write(_fd, _buffer + done, _used - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                break;
            }
            done += static_cast<size_t>(written);
        }
        _used = 0;
    }

private:
    int _fd;
    char _buffer[4096];
    size_t _used = 0;
};

// The process's memory map into theMaps; its length.
size_t ReadMaps() {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t length = 0;
    while (length < kMapsCapacity) {
        const ssize_t got = read(fd, theMaps + length, kMapsCapacity - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    close(fd);
    return length;
}

// Advances text past the hexadecimal digits it consumes and stops at the first other character,
// which the caller then inspects.
unsigned long long ParseHex(const char*& text, const char* end) {
    unsigned long long value = 0;
    while (text < end) {
        const int digit = HexDigitValue(static_cast<unsigned char>(*text));
        if (digit < 0) {
            break;
        }
        value = value * 16 + static_cast<unsigned>(digit);
        ++text;
    }
    return value;
}

// The end of the mapping that holds the address, or 0 when none does.
unsigned long long MappingEnd(const char* maps, size_t length, unsigned long long address) {
    const char* line = maps;
    const char* end = maps + length;
    while (line < end) {
        const char* cursor = line;
        const unsigned long long start = ParseHex(cursor, end);
        unsigned long long stop = 0;
        if (cursor < end && *cursor == '-') {
            ++cursor;
            stop = ParseHex(cursor, end);
        }
        if (address >= start && address < stop) {
            return stop;
        }
        while (line < end && *line != '\n') {
            ++line;
        }
        ++line;
    }
    return 0;
}

void WriteRegisters(Out& out, const ucontext_t* context) {
    static const struct {
        const char* name;
        int index;
    } kRegisters[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX},
        {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
        {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL},
    };
    out.Text("registers\n");
    for (const auto& reg : kRegisters) {
        out.Text(reg.name);
        out.Text(" ");
        // The REG_ indexes and register names are those of x86-64 ucontext_t.
        out.Hex(static_cast<unsigned long long>(context->uc_mcontext.gregs[reg.index]));
        out.Text("\n");
    }
}

// Reads the raw stack, redzones of instrumented frames included, so the address checker stays out.
__attribute__((no_sanitize("address"))) void WriteStack(Out& out, const ucontext_t* context, size_t mapsLength) {
    const unsigned long long stackPointer = static_cast<unsigned long long>(context->uc_mcontext.gregs[REG_RSP]);
    const unsigned long long end = MappingEnd(theMaps, mapsLength, stackPointer);
    const size_t bytes = end > stackPointer
                             ? static_cast<size_t>(end - stackPointer < kStackBytes ? end - stackPointer : kStackBytes)
                             : 0;
    out.Text("stack ");
    out.Hex(stackPointer);
    out.Text(" ");
    out.Decimal(static_cast<long long>(bytes));
    out.Text("\n");
    const unsigned char* stack = reinterpret_cast<const unsigned char*>(stackPointer);
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes; ++i) {
        const char pair[2] = {kDigits[stack[i] >> 4], kDigits[stack[i] & 0xF]};
        out.Bytes(pair, 2);
        if (i % 32 == 31 || i + 1 == bytes) {
            out.Text("\n");
        }
    }
}

// Writes one dump into theState.dumpPath; false when no file could be made.
bool WriteDump(int signal, int code, const void* address, const ucontext_t* context) {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char* path = theState.dumpPath;
        size_t length = std::strlen(theState.folder);
        std::memcpy(path, theState.folder, length);
        path[length++] = '/';
        length += FormatUnsigned(path + length, static_cast<unsigned long long>(now.tv_sec), 10);
        path[length++] = '-';
        length += FormatUnsigned(path + length, static_cast<unsigned long long>(getpid()), 10);
        path[length++] = '-';
        length += FormatUnsigned(path + length, theState.counter++, 10);
        std::memcpy(path + length, ".dmp", 5);
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        theState.dumpPath[0] = '\0';
        return false;
    }
    {
        // The block ends Out's life before close, so its destructor flushes the last buffered
        // bytes into a still open descriptor.
        Out out(fd);
        out.Text("TunepostCrashDump 1\n");
        out.Line("pid", getpid());
        out.Line("tid", CurrentThreadId());
        out.Line("signal", signal);
        out.Line("code", code);
        out.Text("address ");
        out.Hex(reinterpret_cast<uintptr_t>(address));
        out.Text("\n");
        out.Line("time", static_cast<long long>(now.tv_sec));
        WriteRegisters(out, context);

        void* frames[kBacktraceDepth];
        const int depth = backtrace(frames, kBacktraceDepth);
        out.Text("backtrace\n");
        for (int i = 0; i < depth; ++i) {
            out.Hex(reinterpret_cast<uintptr_t>(frames[i]));
            out.Text("\n");
        }
        // The map is read before the stack because WriteStack bounds its length by the mapping
        // that holds the stack pointer.
        const size_t mapsLength = ReadMaps();
        WriteStack(out, context, mapsLength);
        out.Text("maps\n");
        out.Bytes(theMaps, mapsLength);
    }
    close(fd);
    return true;
}

// In a child: the sender with the dump, signals unblocked. Returns only in the parent.
pid_t StartSender() {
    if (theState.sender[0] == '\0' || access(theState.sender, X_OK) != 0) {
        return -1;
    }
    // _Fork, unlike fork, runs no atfork handlers in the crashed process.
    const pid_t child = _Fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(theState.sender, theState.argv, environ);
        _exit(127);
    }
    return child;
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    // info is checked because the handler may be entered without siginfo; the dump then records
    // code 0 and address 0.
    if (theInstalled.load() && theHandling == 0) {
        theHandling = 1;
        if (WriteDump(signal, info != nullptr ? info->si_code : 0, info != nullptr ? info->si_addr : nullptr,
                      static_cast<const ucontext_t*>(context))) {
            StartSender();
        }
    }
    // Die by the signal: the default action, raised again (delivered when the handler returns; a
    // fault also happens again at the faulting instruction).
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signal, &defaultAction, nullptr);
    raise(signal);
}

// Turns an uncaught exception into SIGABRT, which OnFatalSignal then handles like any other fatal
// signal.
[[noreturn]] void OnTerminate() { std::abort(); }

}  // namespace

bool CrashHandler::Install(const Settings& settings) {
    std::lock_guard<std::mutex> lock(theInstallMutex);
    if (theInstalled.load()) {
        return false;
    }
    // A setting that does not fit makes Install return false before any signal action, stack or
    // terminate handler is changed.
    if (!CopyText(theState.folder, sizeof(theState.folder), settings.dumpFolder) ||
        !CopyText(theState.sender, sizeof(theState.sender), settings.senderPath) ||
        !CopyText(theState.product, sizeof(theState.product), settings.productId) ||
        !CopyText(theState.version, sizeof(theState.version), settings.version)) {
        return false;
    }
    theState.argv[0] = theState.sender;
    theState.argv[1] = theState.dumpPath;
    theState.argv[2] = theState.product;
    theState.argv[3] = theState.version;
    theState.argv[4] = nullptr;

    // Loads what backtrace needs now, so that it does not allocate at crash time.
    void* frame[1];
    backtrace(frame, 1);

    stack_t alternate = {};
    alternate.ss_sp = theAltStack;
    alternate.ss_size = sizeof(theAltStack);
    // The alternate stack applies only to the calling thread; whether it was set is recorded so
    // Uninstall knows to restore the previous one.
    theState.altStackSet = sigaltstack(&alternate, &theState.previousAltStack) == 0;
    theState.installingThread = CurrentThreadId();

    struct sigaction action = {};
    action.sa_sigaction = OnFatalSignal;
    // SA_ONSTACK runs the handler on the alternate stack where one is set, so an overflowed stack
    // can still be dumped; the previous actions are saved for Uninstall.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], &action, &theState.previous[i]);
    }
    theState.previousTerminate = std::set_terminate(OnTerminate);
    theHandling = 0;
    // Set last, so the handler acts only once every field above is in place.
    theInstalled = true;
    return true;
}

void CrashHandler::Uninstall() {
    std::lock_guard<std::mutex> lock(theInstallMutex);
    if (!theInstalled.load()) {
        return;
    }
    // Cleared first, so a signal that reaches OnFatalSignal while the actions are being restored
    // writes no dump and only dies by the default action.
    theInstalled = false;
    for (size_t i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], &theState.previous[i], nullptr);
    }
    std::set_terminate(theState.previousTerminate);
    // The alternate stack is static storage; it is put back only on the thread that set it.
    if (theState.altStackSet && theState.installingThread == CurrentThreadId()) {
        sigaltstack(&theState.previousAltStack, nullptr);
        theState.altStackSet = false;
    }
}

bool CrashHandler::IsInstalled() { return theInstalled.load(); }

std::string CrashHandler::WriteDumpNow() {
    std::lock_guard<std::mutex> lock(theInstallMutex);
    if (!theInstalled.load()) {
        return std::string();
    }
    ucontext_t context;
    // The caller's own registers stand in for a crash context; signal SIGSEGV with code 0 and a
    // null address are recorded.
    getcontext(&context);
    if (!WriteDump(SIGSEGV, 0, nullptr, &context)) {
        return std::string();
    }
    // Detached: an intermediate child starts the sender and ends at once, so the sender is
    // adopted by init and no zombie is left behind.
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        StartSender();
        _exit(0);
    }
    if (intermediate > 0) {
        int status = 0;
        // Reaps the intermediate child, retrying when the wait is interrupted, so it leaves no
        // zombie.
        while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return theState.dumpPath;
}
