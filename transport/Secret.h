#pragma once

#include "transport/Profile.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mapi {

/// A password or token: held in one buffer that is wiped when it goes, never copied. While any is held the
/// process cannot be dumped (no core file, no debugger of the same user).
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view value);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();

    const char* c_str() const { return m_data ? m_data.get() : ""; }
    std::size_t size() const { return m_size; }

private:
    void wipe() noexcept;

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

/// The profile's password or token from its password-command, password-file or oauth2-token-command.
/// Error texts name the source, never what it gave.
Secret readSecret(const Profile& profile);

/// text with "***" for every occurrence of secret in each form it can take on its way into a text: as given, in
/// Windows-1252 (a server's UTF-8 made program text), as Windows-1252 bytes read as UTF-8, quoted as IMAP quotes
/// it, percent-encoded, with its control characters as blanks and without the blanks a trimmed line loses at its
/// end; a base64 word whose bytes hold it (AUTH PLAIN, AUTH LOGIN) goes whole. A secret of any length; an empty
/// one hides nothing.
std::string hideSecret(std::string text, const Secret& secret);

/// Splits a command line into words without a shell: blanks separate, '…' and "…" quote, a backslash
/// outside single quotes takes the next character literally. Nothing is expanded.
std::vector<std::string> splitCommandLine(std::string_view line);

} // namespace mapi
