#include "platform/SystemMachineId.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <iterator>

#include "base/HexDigits.h"

namespace {

// The program's own key for its machine identifier (not a secret: it only keeps the derived value
// apart from what other programs derive from the same machine id).
constexpr uint8_t kApplicationKey[16] = {0x7c, 0x31, 0xe2, 0x58, 0x0b, 0x94, 0x4f, 0xa6,
                                         0x8d, 0x15, 0x63, 0xc9, 0x2e, 0xb7, 0x40, 0xda};

constexpr uint8_t kLocallyAdministered = 0x02;
constexpr uint8_t kGroupAddress = 0x01;
// More than a machine id with its line end: the file is not read further.
constexpr size_t kMaxFileBytes = 64;

bool ParseMachineId(std::string text, std::array<uint8_t, 16>& id) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.size() != 32) {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        const int high = HexDigitValue(static_cast<unsigned char>(text[2 * i]));
        const int low = HexDigitValue(static_cast<unsigned char>(text[2 * i + 1]));
        if (high < 0 || low < 0) {
            return false;
        }
        id[i] = static_cast<uint8_t>(high * 16 + low);
    }
    // All zero is no id.
    for (uint8_t byte : id) {
        if (byte != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> DefaultMachineIdFiles() { return {"/etc/machine-id", "/var/lib/dbus/machine-id"}; }

bool ReadSystemMachineId(const std::vector<std::string>& files, std::array<uint8_t, 16>& id, std::string& usedFile) {
    usedFile.clear();
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            continue;
        }
        std::string text;
        char buffer[kMaxFileBytes + 1];
        in.read(buffer, sizeof buffer);
        text.assign(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() <= kMaxFileBytes && ParseMachineId(text, id)) {
            usedFile = file;
            return true;
        }
    }
    id.fill(0);
    return false;
}

std::array<uint8_t, 6> DeriveMachineAddress(const std::array<uint8_t, 16>& id) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), kApplicationKey, sizeof kApplicationKey, id.data(), id.size(), digest, &length);
    std::array<uint8_t, 6> address{};
    for (size_t i = 0; i < address.size() && i < length; ++i) {
        address[i] = digest[i];
    }
    address[0] = static_cast<uint8_t>((address[0] | kLocallyAdministered) & ~kGroupAddress);
    return address;
}
