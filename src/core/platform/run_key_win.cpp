/*
 * Reads, writes and deletes a named text value under the current user's Run key, and reads or
 * clears the matching entry under StartupApproved. The functions share no state: each opens its
 * key through Key with just the access it needs, and only writing creates a missing key.
 */
#include "platform/run_key_win.h"

#include <vector>
#include <windows.h>

namespace pelarin {

namespace {
const wchar_t* const runPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const approvedPath =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Closes the key on every way out.
class Key {
public:
    Key(const wchar_t* path, REGSAM access, bool create)
    {
        const LSTATUS status =
            create ? RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                     nullptr, &m_key, nullptr)
                   : RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &m_key);
        if (status != ERROR_SUCCESS) {
            m_key = nullptr;
        }
    }
    ~Key()
    {
        if (m_key) {
            RegCloseKey(m_key);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// The value's bytes and type; nothing when absent.
std::optional<std::vector<BYTE>> readBytes(const wchar_t* path, const std::wstring& name, DWORD& type)
{
    const Key key(path, KEY_QUERY_VALUE, false);
    if (!key.get()) {
        return std::nullopt;
    }
    // The first query has no buffer and yields the type and byte count; the second fills the
    // buffer and is skipped for an empty value.
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<BYTE> bytes(size);
    if (size > 0 &&
        RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The second query sets size to the bytes it copied, which may be fewer if the value shrank in
    // between.
    bytes.resize(size);
    return bytes;
}

bool removeValue(const wchar_t* path, const std::wstring& name)
{
    const Key key(path, KEY_SET_VALUE, false);
    if (!key.get()) {
        return true; // no key, no value
    }
    const LSTATUS status = RegDeleteValueW(key.get(), name.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
} // namespace

std::optional<std::wstring> readRunValue(const std::wstring& name)
{
    DWORD type = 0;
    const auto bytes = readBytes(runPath, name, type);
    if (!bytes || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    // The division drops an odd last byte: 7 bytes give 3 characters of two bytes.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes->data()), bytes->size() / sizeof(wchar_t));
    // Stored with or without its terminator.
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

bool writeRunValue(const std::wstring& name, const std::wstring& command)
{
    const Key key(runPath, KEY_SET_VALUE, true);
    if (!key.get()) {
        return false;
    }
    // Counted in bytes with the terminator: 10 characters give (10 + 1) * 2 = 22.
    const auto size = DWORD((command.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                          size) == ERROR_SUCCESS;
}

bool removeRunValue(const std::wstring& name)
{
    return removeValue(runPath, name);
}

bool runValueDisabledByUser(const std::wstring& name)
{
    DWORD type = 0;
    const auto bytes = readBytes(approvedPath, name, type);
    // Only the lowest bit of the first byte decides: 3 reads as disabled, 2 as enabled. A missing
    // or non-binary value counts as not disabled.
    return bytes && type == REG_BINARY && !bytes->empty() && ((*bytes)[0] & 1) != 0;
}

void clearRunValueChoice(const std::wstring& name)
{
    // With the record gone, runValueDisabledByUser() gives false.
    removeValue(approvedPath, name);
}

} // namespace pelarin
