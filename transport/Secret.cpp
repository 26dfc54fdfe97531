#include "transport/Secret.h"

#include "platform/Codec.h"
#include "platform/FileIo.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "transport/Mapi.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace mapi {
namespace {

constexpr std::size_t kMaxSecretFile = 64 * 1024;

// While the process holds a secret it cannot be dumped: no core file that carries the secret, no debugger of the
// same user that reads it. Counted, so the last secret to go makes it dumpable again.
std::atomic<int> g_secretsHeld{0};
int g_dumpableBefore = 1;

void holdSecret() {
    if (g_secretsHeld++ == 0) {
        g_dumpableBefore = ::prctl(PR_GET_DUMPABLE);
        ::prctl(PR_SET_DUMPABLE, 0);
    }
}

void letSecretGo() {
    if (--g_secretsHeld == 0 && g_dumpableBefore > 0) {
        ::prctl(PR_SET_DUMPABLE, g_dumpableBefore);
    }
}

// A secret on its way in: the reading already counts as holding it.
class SecretRead {
public:
    SecretRead() { holdSecret(); }
    ~SecretRead() { letSecretGo(); }
    SecretRead(const SecretRead&) = delete;
    SecretRead& operator=(const SecretRead&) = delete;
};

void wipe(std::string& text) {
    explicit_bzero(text.data(), text.size());
    text.clear();
}

Secret secretFromFile(const std::string& path) {
    const std::string name = text::quoted(path);
    // Non-blocking, so a FIFO put in its place is refused below instead of waiting for a writer forever.
    const fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        throw Error("Kennwortdatei " + name + " kann nicht ge\xF6" + "ffnet werden: " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw Error("Kennwortdatei " + name + " ist keine gew\xF6hnliche Datei");
    }
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw Error("Kennwortdatei " + name + " ist auch f\xFCr andere zug\xE4nglich (Rechte " + mode +
                    "); nur ihr Eigent\xFCmer darf sie lesen (chmod 600)");
    }
    if (info.st_uid != ::geteuid()) {
        throw Error("Kennwortdatei " + name + " geh\xF6rt einem anderen Benutzer");
    }
    // A fixed buffer never reallocates, so no stray copy of the secret is left behind in freed memory.
    std::unique_ptr<char[]> buffer(new char[kMaxSecretFile]);
    const std::size_t size = fileio::readUpTo(fd.get(), buffer.get(), kMaxSecretFile);
    Secret secret(text::firstLine(std::string_view(buffer.get(), size)));
    explicit_bzero(buffer.get(), kMaxSecretFile);
    if (secret.size() == 0) {
        throw Error("Kennwortdatei " + name + " enth\xE4lt kein Kennwort");
    }
    return secret;
}

Secret secretFromCommand(const std::string& key, const std::string& commandLine) {
    const std::vector<std::string> argv = splitCommandLine(commandLine);
    if (argv.empty()) {
        throw Error("Schl\xFCssel " + text::quoted(key) + " nennt kein Programm");
    }
    const std::string program = text::quoted(argv.front());
    process::Options options;
    options.captureOutput = true;
    // What it says on its standard error belongs to the reason, with the secret hidden: passed on as it stands, a
    // command that prints the secret there would put it into the journal.
    options.captureErrors = true;
    process::Result result = process::run(argv, {}, options);
    if (!result.failure.empty()) {
        throw Error(result.failure);
    }
    Secret secret(text::firstLine(result.output));
    wipe(result.output);
    std::string said = text::printable(codec::utf8ToAnsi(result.firstErrorLine));
    wipe(result.firstErrorLine);
    said.erase(said.find_last_not_of(' ') + 1);
    said = said.empty() ? std::string() : ": " + hideSecret(std::move(said), secret);
    if (result.timedOut) {
        throw Error(key + " " + program + " antwortete nicht rechtzeitig" + said);
    }
    if (result.exitStatus != 0) {
        throw Error(key + " " + program + " endete mit Status " + std::to_string(result.exitStatus) + said);
    }
    if (secret.size() == 0) {
        throw Error(key + " " + program + " lieferte nichts" + said);
    }
    return secret;
}

// "%" and two hex digits for every byte outside the unreserved ones, as a URL or a query carries text.
std::string percentEncoded(std::string_view bytes, const char* digits) {
    std::string encoded;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += {'%', digits[byte >> 4], digits[byte & 15]};
        }
    }
    return encoded;
}

bool isBase64(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/';
}

// A base64 word whose bytes hold the secret is hidden whole: AUTH PLAIN and AUTH LOGIN send it that way, and a
// server may say back what it was sent. The secret sits anywhere in the bytes (after the user name for PLAIN).
std::string hideInBase64(std::string text, const std::vector<std::string>& bases) {
    std::string result;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!isBase64(text[at])) {
            result += text[at++];
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && isBase64(text[end])) {
            ++end;
        }
        for (int pad = 0; pad < 2 && end < text.size() && text[end] == '='; ++pad) {
            ++end;
        }
        const QByteArray word = QByteArray::fromRawData(text.data() + at, static_cast<qsizetype>(end - at));
        QByteArray bytes = QByteArray::fromBase64(word);
        const bool holds = std::any_of(bases.begin(), bases.end(), [&](const std::string& base) {
            return bytes.contains(QByteArrayView(base.data(), static_cast<qsizetype>(base.size())));
        });
        explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
        result += holds ? std::string("***") : text.substr(at, end - at);
        at = end;
    }
    return result;
}

} // namespace

Secret::Secret(std::string_view value) : m_data(new char[value.size() + 1]), m_size(value.size()) {
    holdSecret();
    std::memcpy(m_data.get(), value.data(), value.size());
    m_data[value.size()] = '\0';
}

Secret::Secret(Secret&& other) noexcept : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

Secret::~Secret() {
    wipe();
}

void Secret::wipe() noexcept {
    if (m_data) {
        explicit_bzero(m_data.get(), m_size + 1);
        letSecretGo();
    }
    m_data.reset();
    m_size = 0;
}

Secret readSecret(const Profile& profile) {
    const SecretRead reading;
    switch (profile.secretKind) {
    case SecretKind::PasswordFile:
        return secretFromFile(profile.secretSource);
    case SecretKind::PasswordCommand:
        return secretFromCommand("password-command", profile.secretSource);
    case SecretKind::OAuth2TokenCommand:
        return secretFromCommand("oauth2-token-command", profile.secretSource);
    case SecretKind::None:
        break;
    }
    return Secret();
}

std::string hideSecret(std::string text, const Secret& secret) {
    const std::string given(secret.c_str(), secret.size());
    if (given.empty()) {
        return text;
    }
    std::vector<std::string> forms;
    const auto add = [&](std::string form) {
        if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) {
            forms.push_back(std::move(form));
        }
    };
    const std::string ansi = codec::utf8ToAnsi(given);
    text = hideInBase64(std::move(text), {given, ansi});
    for (const std::string& base : {given, ansi}) {
        add(percentEncoded(base, "0123456789ABCDEF"));
        add(percentEncoded(base, "0123456789abcdef"));
    }
    for (const std::string& base : {given, ansi, codec::utf8ToAnsi(ansi)}) {
        std::string quoted;
        for (const char c : base) {
            quoted += c == '"' || c == '\\' ? std::string{'\\', c} : std::string(1, c);
        }
        for (std::string form : {base, quoted}) {
            std::string shown = text::printable(form);
            add(std::move(form));
            add(shown);
            shown.erase(shown.find_last_not_of(' ') + 1);
            add(std::move(shown));
        }
    }
    // The longest first, so no shorter form leaves a piece of a longer one behind.
    std::sort(forms.begin(), forms.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& form : forms) {
        for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 3)) {
            text.replace(at, form.size(), "***");
        }
    }
    return text;
}

std::vector<std::string> splitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                word.push_back(c);
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            word.push_back(line[++i]);
            inWord = true;
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else {
                word.push_back(c);
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (quote != 0) {
        throw Error("Befehlszeile mit offenem Anf\xFChrungszeichen");
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace mapi
