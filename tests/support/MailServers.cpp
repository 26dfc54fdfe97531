/*
 * Runs one set of mail servers for the whole test program and lets tests look at its results on
 * disk. instance() starts the servers through the script, or adopts a fixture named by the
 * environment, and reads the ports, paths and passwords from the env file in the root directory.
 * The other methods build on those values: profile() writes an account for the program under test,
 * while the mailbox, queue and log methods read the Maildirs, Postfix's queue directories and
 * Dovecot's log directly. Delivery runs in other processes, so the wait methods poll until a
 * deadline.
 */
#include "support/MailServers.h"

#include "platform/Process.h"
#include "support/TestSupport.h"

#include <QDir>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

constexpr auto kDeliveryWait = std::chrono::seconds(20);
const std::string kScript = KORVALO_SOURCE_DIR "/tests/servers/mailservers.sh";

bool executable(const char* path) {
    return ::access(path, X_OK) == 0;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code error;
    // With the error code a directory that cannot be opened, such as a folder not created yet,
    // gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

// Stops the servers when the test program ends, however the tests went.
std::unique_ptr<MailServers>& holder() {
    static std::unique_ptr<MailServers> servers;
    return servers;
}

} // namespace

std::optional<std::string> MailServers::unavailableReason() {
    for (const char* program : {"/usr/lib/postfix/sbin/master", "/usr/sbin/dovecot", "/usr/bin/openssl"}) {
        if (!executable(program)) {
            return std::string(program) + " is not installed (packages postfix, dovecot-imapd, openssl)";
        }
    }
    return std::nullopt;
}

// The servers are shared by all tests of the program, so a test has to name each user whose old
// mail would disturb it. A failing start is not turned into nullptr but thrown by instance().
MailServers* MailServers::forTest(const std::vector<std::string>& users) {
    if (unavailableReason()) {
        return nullptr;
    }
    MailServers& servers = instance();
    for (const std::string& user : users) {
        servers.clearMailbox(user);
    }
    return &servers;
}

// Has a side effect: it writes the password file the returned text points to. Giving
// account.password puts another password there than the servers know, for tests of a refused
// login.
std::string MailServers::profile(const Account& account) const {
    writeFile(account.passwordFile, account.password.value_or(password(account.user)) + "\n");
    ::chmod(account.passwordFile.c_str(), 0600);
    std::string text =
        "[Microsoft Outlook]\naddress = " + account.displayName + " <" + address(account.user) +
        ">\nsmtp = " + (account.smtp.empty() ? "smtp://127.0.0.1:" + value("SUBMISSION_PORT") : account.smtp) + "\n";
    // With imapPort 0 the line gets Dovecot's port, with 1143 it gets 1143, and with -1 the
    // profile has no inbox line.
    if (account.imapPort >= 0) {
        text += "inbox = imap://127.0.0.1:" +
                (account.imapPort == 0 ? value("IMAP_PORT") : std::to_string(account.imapPort)) + "/INBOX\n";
    }
    return text + "user = " + address(account.user) + "\npassword-file = " + account.passwordFile +
           "\ncafile = " + value("CAFILE") + "\n" + account.extra;
}

MailServers& MailServers::instance() {
    std::unique_ptr<MailServers>& servers = holder();
    if (!servers) {
        // Stored in the holder after start() has succeeded. When it throws, this object is
        // destroyed and the next call tries again with a new one.
        std::unique_ptr<MailServers> started(new MailServers());
        started->start();
        servers = std::move(started);
    }
    return *servers;
}

void MailServers::start() {
    // A fixture started outside (e.g. once for a whole ctest run) is used as it is and left running.
    const QByteArray shared = qgetenv("KORVALO_MAIL_SERVERS_DIR");
    if (!shared.isEmpty()) {
        m_root = shared.toStdString();
    } else {
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/korvalo-mailservers-XXXXXX");
        if (!m_dir->isValid()) {
            throw std::runtime_error("no temporary directory for the mail servers");
        }
        m_root = m_dir->path().toStdString();
        process::Options options;
        options.captureErrors = true;
        options.timeout = std::chrono::seconds(90);
        const process::Result result =
            process::run({"/bin/bash", kScript, "start", m_root, std::to_string(::getpid())}, {}, options);
        // Set before the exit status is checked: a script that ran but reported an error may have
        // left some servers up, and the destructor then stops them while the exception passes
        // through.
        m_owned = result.failure.empty();
        if (result.exitStatus != 0) {
            throw std::runtime_error("mailservers.sh start failed (status " + std::to_string(result.exitStatus) +
                                     "): " + result.failure + result.firstErrorLine);
        }
    }
    const std::string env = readFile(m_root + "/env");
    std::size_t pos = 0;
    while (pos < env.size()) {
        // min() turns npos into the file's size, so a last line without a newline is read too.
        const std::size_t end = std::min(env.find('\n', pos), env.size());
        const std::string line = env.substr(pos, end - pos);
        if (const std::size_t equals = line.find('='); equals != std::string::npos) {
            // Splits at the first '=', so a value may contain further ones: "A=b=c" gives the key
            // A and the value "b=c".
            m_env[line.substr(0, equals)] = line.substr(equals + 1);
        }
        pos = end + 1;
    }
    if (!m_env.contains("IMAP_PORT")) {
        throw std::runtime_error("mail servers wrote no env file in " + m_root);
    }
}

// The body runs before the members are destroyed, so the stop script still finds the temporary
// directory that m_dir removes afterwards. Adopted servers are left alone, as m_owned stays false
// for them.
MailServers::~MailServers() {
    if (m_owned) {
        process::Options options;
        options.timeout = std::chrono::seconds(30);
        // When this fails, the watchdog of the fixture stops them once this process is gone.
        process::run({"/bin/bash", kScript, "stop", m_root}, {}, options);
    }
}

const std::string& MailServers::value(const std::string& key) const {
    const auto it = m_env.find(key);
    if (it == m_env.end()) {
        throw std::runtime_error("mail servers: no " + key);
    }
    return it->second;
}

std::string MailServers::password(const std::string& user) const {
    std::string key = "PASSWORD_" + user;
    // Keys are upper case: "anna" is looked up as PASSWORD_ANNA. The unsigned char parameter
    // matters because toupper is undefined for negative values.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
    return value(key);
}

// Unread mail lies in new/ and moves to cur/ once an IMAP client has seen it, so both are needed
// for the full set.
std::vector<std::string> MailServers::messageFiles(const std::string& user, const std::string& folder) const {
    const std::string base = maildir(user) + (folder.empty() ? "" : "/" + folder);
    std::vector<std::string> files = filesIn(base + "/new");
    const std::vector<std::string> current = filesIn(base + "/cur");
    files.insert(files.end(), current.begin(), current.end());
    // Maildir names begin with the delivery second, then a sequence; the name order is close enough for
    // the tests, which look at one or two messages.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        // Compares file names alone; by whole path everything in cur/ would come before new/.
        return std::filesystem::path(a).filename() < std::filesystem::path(b).filename();
    });
    return files;
}

// Does not fail on a timeout: it returns what is there, which may be fewer than count, so the
// caller has to check the size. It may also be more.
std::vector<std::string> MailServers::waitForMessages(const std::string& user, std::size_t count,
                                                      const std::string& folder) const {
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryWait;
    std::vector<std::string> files = messageFiles(user, folder);
    while (files.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        files = messageFiles(user, folder);
    }
    return files;
}

bool MailServers::waitForEmptyQueue() const {
    const std::string queue = m_root + "/postfix/queue/";
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryWait;
    while (std::chrono::steady_clock::now() < deadline) {
        bool empty = true;
        for (const char* sub : {"maildrop", "incoming", "active", "deferred", "hold"}) {
            std::error_code error;
            // Recursive because Postfix can spread a queue over hashed subdirectories; the
            // directories themselves remain when empty, so regular files alone count as mail.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(queue + sub, error)) {
                empty = empty && !entry.is_regular_file();
            }
        }
        if (empty) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void MailServers::removeFolders(const std::string& user) const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(maildir(user), error)) {
        const std::string name = entry.path().filename().string();
        // In this layout folders are directories with a leading dot, such as .Sent; the inbox's
        // own new, cur and tmp have none and stay.
        if (entry.is_directory() && name.starts_with('.')) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
}

std::vector<MailServers::ImapCommand> MailServers::imapCommands(const std::string& user) const {
    // imap(anna@korvalo.test)<pid><session>: Debug: Command finished: UID FETCH * (UID)
    const std::string prefix = "imap(" + address(user) + ")";
    const std::string marker = ": Debug: Command finished: ";
    std::vector<ImapCommand> commands;
    const std::string log = readFile(value("DOVECOT_LOG"));
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = std::min(log.find('\n', start), log.size());
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        const std::size_t at = line.find(prefix);
        const std::size_t done = line.find(marker);
        // The marker has to follow the prefix, otherwise the length done - session below would
        // wrap around.
        if (at == std::string::npos || done == std::string::npos || done < at) {
            continue;
        }
        const std::size_t session = at + prefix.size();
        // For the sample line above, the session is "<pid><session>" and the command "UID FETCH *
        // (UID)".
        commands.push_back({line.substr(session, done - session), line.substr(done + marker.size())});
    }
    return commands;
}

// Counts over the whole log, which forTest() does not clear, so a test compares the number before
// and after its own step.
std::size_t MailServers::imapLogins(const std::string& user) const {
    const std::string log = readFile(value("DOVECOT_LOG"));
    // The closing ">" keeps a longer address that begins the same way from matching.
    const std::string login = "Login: user=<" + address(user) + ">";
    std::size_t count = 0;
    for (std::size_t at = log.find(login); at != std::string::npos; at = log.find(login, at + 1)) {
        ++count;
    }
    return count;
}

void MailServers::clearMailbox(const std::string& user) const {
    // Covers the inbox and .Sent; mail in other folders stays until removeFolders(). A user
    // without .Sent is fine, as messageFiles() then returns nothing for it.
    for (const std::string& folder : {std::string(), std::string(".Sent")}) {
        for (const std::string& file : messageFiles(user, folder)) {
            std::filesystem::remove(file);
        }
    }
}

} // namespace testsupport
