// The system's machine id (systemd's /etc/machine-id, or D-Bus's copy of it) and the identifier
// that the program derives from it for a machine whose network adapters give none. The raw id
// never leaves the machine: only a keyed hash of it is used, as systemd advises for ids of a
// single application.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Where the machine id is looked for, in order.
std::vector<std::string> DefaultMachineIdFiles();

// The 16 bytes of the first file that holds a machine id (32 hexadecimal digits, upper or lower
// case, an optional line end); `usedFile` names it. False when none does: a missing or unreadable
// file, or one holding anything else ("uninitialized" on a first boot, an empty file), is skipped.
bool ReadSystemMachineId(const std::vector<std::string>& files, std::array<uint8_t, 16>& id, std::string& usedFile);

// Six bytes derived from the machine id with the program's own key (HMAC-SHA256): the same for the
// same id, different for another, with the locally administered bit set and the group bit clear in
// the first byte, so they can never equal a real adapter's address.
std::array<uint8_t, 6> DeriveMachineAddress(const std::array<uint8_t, 16>& id);
