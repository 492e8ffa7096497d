// The machine identifier and the computer's name.
#include <QChar>
#include <QRegularExpression>
#include <QSysInfo>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/Trace.h"
#include "ui/common/AppUtils.h"

namespace AppUtils {

namespace {

// One row of the exclusion table: only the first prefixLength bytes of address are compared, so a
// row with a shorter prefix leaves its remaining bytes zero and unread.
struct ExcludedAddress {
    uint32_t prefixLength;
    uint8_t address[6];
};

// Addresses that many machines share (virtual machines, virtual adapters, modems and adapters
// known to ship with one fixed address): an adapter whose first prefixLength bytes match a row is
// never the identifier.
constexpr ExcludedAddress kExcludedAddresses[] = {
    {6, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {3, {0x00, 0x50, 0x56}},
    {3, {0x00, 0x05, 0x69}},
    {3, {0x00, 0x0C, 0x29}},
    {3, {0x00, 0x1C, 0x14}},
    {3, {0x08, 0x00, 0x27}},
    {6, {0x00, 0x26, 0x37, 0xBD, 0x39, 0x42}},
    {6, {0x00, 0x05, 0x9A, 0x3C, 0x7A, 0x00}},
    {6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {5, {0x65, 0x90, 0x07, 0x42, 0xF1}},
    {2, {0x00, 0xFF}},
    {6, {0x00, 0xA0, 0xC6, 0x00, 0x00, 0x00}},
    {6, {0x00, 0x15, 0x83, 0x3D, 0x0A, 0x57}},
    {6, {0x20, 0x41, 0x53, 0x59, 0x4E, 0xFF}},
    {6, {0x00, 0xA0, 0xC6, 0x00, 0x00, 0x00}},
    {6, {0x00, 0x53, 0x45, 0x00, 0x00, 0x00}},
    {6, {0x00, 0x1F, 0x81, 0x00, 0x08, 0x30}},
    {6, {0x00, 0x1B, 0x10, 0x00, 0x2A, 0xEC}},
    {6, {0x00, 0x15, 0x83, 0x15, 0xA3, 0x10}},
    {6, {0x00, 0x1F, 0x81, 0x00, 0x02, 0x00}},
    {6, {0x00, 0x1F, 0x81, 0x00, 0x02, 0xDD}},
    {6, {0x00, 0x22, 0x2C, 0xFF, 0xFF, 0xFF}},
    {6, {0x54, 0x55, 0x43, 0x44, 0x52, 0x09}},
    {6, {0x00, 0x05, 0x9A, 0x3C, 0x7A, 0x00}},
    {6, {0x00, 0x05, 0x9A, 0x3C, 0x78, 0x00}},
    {6, {0x00, 0x1E, 0x10, 0x1F, 0x00, 0x01}},
    {6, {0x80, 0x00, 0x60, 0x0F, 0xE8, 0x00}},
    {6, {0x44, 0x45, 0x53, 0x54, 0x42, 0x00}},
    {6, {0x04, 0x4B, 0x80, 0x80, 0x80, 0x03}},
    {6, {0x04, 0x4B, 0x80, 0x80, 0x80, 0x04}},
    {6, {0x00, 0x0B, 0xE0, 0xF0, 0x00, 0xED}},
    {6, {0x00, 0xE0, 0x18, 0x99, 0x88, 0x77}},
    {6, {0x00, 0x11, 0x09, 0xED, 0x7B, 0xEE}},
    {6, {0x00, 0x10, 0x18, 0x00, 0x00, 0x00}},
    {6, {0x00, 0x13, 0x74, 0x00, 0x00, 0x00}},
    {6, {0x88, 0x88, 0x88, 0x88, 0x87, 0x88}},
    {6, {0x00, 0xE0, 0x12, 0x34, 0x56, 0x78}},
    {6, {0x00, 0x24, 0x21, 0x1E, 0xAA, 0x99}},
    {6, {0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x01}},
    {6, {0x00, 0xF0, 0x02, 0x0F, 0x1D, 0x00}},
    {6, {0x00, 0x11, 0xF5, 0x0D, 0x8A, 0xE8}},
    {6, {0x00, 0x20, 0x07, 0x01, 0x16, 0x06}},
    {6, {0x0D, 0x0B, 0x00, 0x00, 0xE0, 0x00}},
    {6, {0x90, 0x4C, 0xE5, 0x0B, 0xC8, 0x8E}},
    {6, {0x00, 0x1C, 0x23, 0x38, 0x49, 0xA4}},
    {6, {0x00, 0x12, 0x3F, 0x82, 0x7C, 0x32}},
    {6, {0x00, 0x11, 0x11, 0x32, 0xC3, 0x77}},
    {6, {0x00, 0x23, 0xAE, 0x15, 0x95, 0x20}},
    {6, {0x00, 0x24, 0xD6, 0xAE, 0x3E, 0x39}},
    {6, {0x60, 0x50, 0x40, 0x30, 0x20, 0x10}},
    {6, {0x00, 0x0F, 0xB0, 0x3A, 0xB4, 0x80}},
    {6, {0x08, 0x10, 0x74, 0xA1, 0xDA, 0x1B}},
    {6, {0x00, 0x21, 0x9B, 0x2A, 0x0A, 0x9C}},
};
// Pins the table at 53 rows, so adding or removing a row also means changing this count, or the
// build stops here.
static_assert(sizeof(kExcludedAddresses) / sizeof(kExcludedAddresses[0]) == 53);

// The bit of the first address byte that marks a locally administered address; IsUsableMacAddress
// refuses any address with it set, e.g. a first byte of 0x02 or 0x06.
constexpr uint8_t kLocallyAdministered = 0x02;

// Reads exactly six bytes without checking the size; callers pass only addresses that passed
// IsUsableMacAddress (length 6) or the six derived bytes.
QString FormatAddress(const std::vector<uint8_t>& address) {
    return QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                             address[4], address[5]);
}

// Any length, for the debug log only; an empty address gives an empty string and a 2-byte one
// gives "AB:CD".
QString HexBytes(const std::vector<uint8_t>& address) {
    QStringList bytes;
    for (uint8_t byte : address) {
        bytes << QString::asprintf("%02X", byte);
    }
    return bytes.join(QLatin1Char(':'));
}

// Tunnel hardware types are refused before the address rules are applied, whatever their address.
bool Qualifies(const NetworkAdapter& adapter) {
    return !IsTunnelHardwareType(adapter.hardwareType) &&
           IsUsableMacAddress(adapter.address.data(), static_cast<uint32_t>(adapter.address.size()));
}

// Takes the adapter when its index is below the running minimum.
void TakeLowest(const NetworkAdapter& adapter, uint32_t& minimumIndex, QString& id) {
    // Strict comparison: when two qualifying adapters share an index, the one listed first keeps
    // the identifier.
    if (adapter.index < minimumIndex) {
        minimumIndex = adapter.index;
        id = FormatAddress(adapter.address);
    }
}

// {"a", "b"} gives "a, b"; an empty list gives "no file", so the log line never ends in an empty
// name.
std::string JoinedFiles(const std::vector<std::string>& files) {
    std::string joined;
    for (const std::string& file : files) {
        joined += (joined.empty() ? "" : ", ") + file;
    }
    return joined.empty() ? std::string("no file") : joined;
}

}  // namespace

// Checks run in order: pointer and length, then the locally administered bit, then every exclusion
// row by prefix; the first failing check refuses the address.
bool IsUsableMacAddress(const uint8_t* address, uint32_t length) {
    if (address == nullptr || length != 6) {
        return false;
    }
    if ((address[0] & kLocallyAdministered) != 0) {
        return false;
    }
    for (const ExcludedAddress& row : kExcludedAddresses) {
        // A row with prefixLength 3 refuses every address starting with those three bytes,
        // whatever the remaining three are.
        if (std::memcmp(address, row.address, row.prefixLength) == 0) {
            return false;
        }
    }
    return true;
}

bool GetAdapterMachineIdentifier(QString& id, const MachineIdentifierSources& sources) {
    // Cleared first, so a failed listing or an empty adapter list returns false with an empty
    // identifier; success is read from whether TakeLowest filled it.
    id.clear();
    uint32_t minimumIndex = UINT32_MAX;
    std::vector<NetworkAdapter> adapters;
    // A listing error ends the search before any adapter is looked at, even if the vector was
    // partly filled.
    const int error = sources.listAdapters(adapters);
    if (error != 0) {
        ZYN_TRACE(TRACE_ERROR, "GetAdapatersAddresses failed with error %i", error);
        return false;
    }
    for (const NetworkAdapter& adapter : adapters) {
        if (Qualifies(adapter)) {
            TakeLowest(adapter, minimumIndex, id);
        }
    }
    return !id.isEmpty();
}

// Cleared first so that a missing machine id leaves the identifier empty, as the header promises.
bool GetSystemMachineIdentifier(QString& id, const MachineIdentifierSources& sources) {
    id.clear();
    std::array<uint8_t, 16> machineId{};
    std::string file;
    if (!ReadSystemMachineId(sources.machineIdFiles, machineId, file)) {
        ZYN_TRACE(TRACE_WARNING, "No usable network adapter, and no machine id in %s: no machine identifier",
                  JoinedFiles(sources.machineIdFiles).c_str());
        return false;
    }
    // The 16-byte machine id is reduced to six bytes, formatted like an adapter address, so
    // callers cannot tell the two ways apart by form.
    const std::array<uint8_t, 6> address = DeriveMachineAddress(machineId);
    id = FormatAddress(std::vector<uint8_t>(address.begin(), address.end()));
    ZYN_TRACE(TRACE_INFO, "No usable network adapter: the machine identifier is derived from the machine id in %s",
              file.c_str());
    return true;
}

// On failure the first way has already cleared id, and the alternate way clears it again before
// filling it.
bool GetMachineIdentifier(QString& id, const MachineIdentifierSources& sources) {
    if (GetAdapterMachineIdentifier(id, sources)) {
        return true;
    }
    ZYN_TRACE(TRACE_INFO, "Main machine id failed, trying alternate");
    return GetSystemMachineIdentifier(id, sources);
}

// Logs as much as it can: a listing error is traced but does not stop the machine id check or the
// final identifier.
void DumpMachineIdentifierDebugInfo(const MachineIdentifierSources& sources) {
    std::vector<NetworkAdapter> adapters;
    const int error = sources.listAdapters(adapters);
    if (error != 0) {
        ZYN_TRACE(TRACE_ERROR, "GetAdapatersAddresses failed with error %i", error);
    }
    for (const NetworkAdapter& adapter : adapters) {
        const QString line = QStringLiteral("IfIndex %1\n").arg(adapter.index) +
                             QStringLiteral("Name: %1\n").arg(QString::fromStdString(adapter.name)) +
                             QStringLiteral("Physical Address (%1): ").arg(adapter.address.size()) +
                             HexBytes(adapter.address) + QStringLiteral("\n") +
                             QStringLiteral("Flags: 0x%1\n").arg(adapter.flags, 0, 16) +
                             QStringLiteral("IfType: 0x%1").arg(adapter.hardwareType, 0, 16);
        ZYN_TRACE(TRACE_INFO, "%s", line.toUtf8().constData());
    }
    // Where the alternate way reads the machine id (never the id itself).
    std::array<uint8_t, 16> machineId{};
    std::string file;
    // Only the file name is logged; the machine id bytes read here are discarded.
    if (ReadSystemMachineId(sources.machineIdFiles, machineId, file)) {
        ZYN_TRACE(TRACE_INFO, "Machine id file: %s", file.c_str());
    } else {
        ZYN_TRACE(TRACE_INFO, "Machine id file: none of %s", JoinedFiles(sources.machineIdFiles).c_str());
    }
    QString id;
    // The result is ignored; when both ways fail the log line shows an empty identifier.
    GetMachineIdentifier(id, sources);
    ZYN_TRACE(TRACE_INFO, "Machine identifier: %s", id.toUtf8().constData());
}

// A name is refused at its first character that is one of the listed ASCII characters, lies in the
// private-use range U+E000–U+F8FF, or has a right-to-left bidirectional class.
bool HasInvalidNameCharacters(const QString& name) {
    for (char32_t code : name.toUcs4()) {
        switch (code) {
            case U' ':
            case U'"':
            case U'&':
            case U'\'':
            case U'/':
            case U':':
            case U'<':
            case U'>':
            case U'@':
                return true;
            default:
                break;
        }
        if (code >= 0xE000 && code <= 0xF8FF) {
            return true;
        }
        switch (QChar::direction(code)) {
            case QChar::DirR:
            case QChar::DirAN:
            case QChar::DirAL:
            case QChar::DirRLE:
            case QChar::DirRLO:
                return true;
            default:
                break;
        }
    }
    return false;
}

bool GetComputerPrettyName(QString& name) {
    // COMPUTERNAME wins when set; otherwise the host name is used, and both are lowered to lower
    // case before any check.
    name = qEnvironmentVariable("COMPUTERNAME").toLower();
    if (name.isEmpty()) {
        name = QSysInfo::machineHostName().toLower();
    }
    // Only the listed ASCII characters are removed, e.g. "My PC" becomes "my pc" and then "mypc";
    // a name holding a private-use or right-to-left character still fails the check below and is
    // cleared.
    if (HasInvalidNameCharacters(name)) {
        static const QRegularExpression kRemoved(
            QStringLiteral("[\\x{0020}\\x{0022}\\x{0026}\\x{0027}\\x{002F}\\x{003A}\\x{003C}\\x{003E}\\x{0040}]"));
        name.remove(kRemoved);
    }
    // A name must keep at least two characters: "a" or an empty name after removal is cleared and
    // returns false.
    if (name.size() > 1 && !HasInvalidNameCharacters(name)) {
        return true;
    }
    name.clear();
    return false;
}

}  // namespace AppUtils
