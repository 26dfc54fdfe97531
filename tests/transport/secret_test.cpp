#include "support/NonRegularFiles.h"
#include "support/TestSupport.h"
#include "transport/Mapi.h"
#include "transport/Profile.h"
#include "transport/Secret.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

mapi::Profile profileWith(mapi::SecretKind kind, const std::string& source) {
    mapi::Profile profile;
    profile.name = "Microsoft Outlook";
    profile.secretKind = kind;
    profile.secretSource = source;
    return profile;
}

std::string errorOf(const mapi::Profile& profile) {
    try {
        mapi::readSecret(profile);
    } catch (const mapi::Error& error) {
        return error.what();
    }
    return "(no error)";
}

struct ModeCase {
    mode_t mode;
    bool accepted;
    bool otherOwner = false; // given to nobody, which only root can do
};

class PasswordFileTest : public ::testing::TestWithParam<ModeCase> {
protected:
    testsupport::TempHome m_home;
};

TEST_P(PasswordFileTest, OnlyAFileNoOneButItsOwnerCanReachIsRead) {
    const std::string path = m_home.path("kennwort");
    writeFile(path, "Geheim-4711\r\nzweite Zeile\n");
    ::chmod(path.c_str(), GetParam().mode);
    if (GetParam().otherOwner) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to give the file away";
        }
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    const mapi::Profile profile = profileWith(mapi::SecretKind::PasswordFile, path);
    if (GetParam().accepted) {
        EXPECT_STREQ(mapi::readSecret(profile).c_str(), "Geheim-4711");
    } else {
        const std::string error = errorOf(profile);
        // Root reads any file: only the owner check stands between it and a file someone else may have changed.
        EXPECT_NE(error.find(GetParam().otherOwner ? "geh\xF6rt einem anderen Benutzer" : "chmod 600"),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(error.find("Geheim"), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PasswordFileTest,
                         ::testing::Values(ModeCase{0600, true}, ModeCase{0400, true}, ModeCase{0644, false},
                                           ModeCase{0640, false}, ModeCase{0604, false}, ModeCase{0620, false},
                                           ModeCase{0600, false, true}, ModeCase{0400, false, true}));

TEST(SecretTest, PasswordFileThatIsALinkOrEmptyIsRefused) {
    testsupport::TempHome home;
    const std::string target = home.path("ziel");
    writeFile(target, "Geheim-4711\n");
    ::chmod(target.c_str(), 0600);
    const std::string link = home.path("verweis");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_NE(errorOf(profileWith(mapi::SecretKind::PasswordFile, link))
                  .find("kann nicht ge\xF6"
                        "ffnet"),
              std::string::npos);
    writeFile(target, "\n");
    EXPECT_NE(errorOf(profileWith(mapi::SecretKind::PasswordFile, target)).find("kein Kennwort"), std::string::npos);
}

TEST(SecretTest, CommandsRunWithoutAShellAndGiveTheirFirstLine) {
    testsupport::TempHome home;
    const std::string marker = home.path("marker");
    // Shell syntax is no syntax here: it reaches the program as plain words.
    const mapi::Secret secret = mapi::readSecret(
        profileWith(mapi::SecretKind::PasswordCommand, "printf '%s\\n%s' \"Geheim 4711\" '$(touch " + marker + ")'"));
    EXPECT_STREQ(secret.c_str(), "Geheim 4711");
    EXPECT_FALSE(testsupport::fileExists(marker));
    EXPECT_STREQ(mapi::readSecret(profileWith(mapi::SecretKind::OAuth2TokenCommand, "echo ya29.token")).c_str(),
                 "ya29.token");
}

struct CommandErrorCase {
    const char* name;
    std::string command;
    std::string expected;
};

class SecretCommandErrorTest : public ::testing::TestWithParam<CommandErrorCase> {};

TEST_P(SecretCommandErrorTest, FailureIsDescribedWithoutWhatTheCommandPrinted) {
    const std::string error = errorOf(profileWith(mapi::SecretKind::PasswordCommand, GetParam().command));
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
    EXPECT_EQ(error.find("Geheim"), std::string::npos) << error;
}

// A failing command's own words are part of the reason, with the secret hidden, and reach nothing else: not the
// program's standard error (which ends up in the journal).
TEST(SecretTest, FailingCommandsStandardErrorBecomesPartOfTheReasonWithTheSecretHidden) {
    testsupport::TempHome home;
    const std::string captured = home.path("stderr");
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    const std::string error =
        errorOf(profileWith(mapi::SecretKind::PasswordCommand,
                            "sh -c 'echo \"gpg: Geheim-4711 abgelaufen\" >&2; echo Geheim-4711; exit 2'"));
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(error, "password-command \x84sh\x93 endete mit Status 2: gpg: *** abgelaufen");
    EXPECT_EQ(readFile(captured), "");
}

// Every form the password can take in a text, as a server's reply reaches an error text: raw UTF-8, turned into
// Windows-1252, Windows-1252 bytes read as UTF-8, control characters as blanks, cut at the end of a trimmed line,
// quoted as IMAP quotes it, percent-encoded, in base64 alone or with the user name; and no length is too short to
// be hidden. Pieces of it in separate base64 words are no secret.
TEST(SecretTest, HidesThePasswordInEveryFormATextCanTake) {
    struct Case {
        std::string secret; // as the password source gave it (UTF-8)
        std::string text;   // Windows-1252, as error texts are
        std::string hidden;
    };
    const Case cases[] = {
        {"P\xC3\xA4ssw\xC3\xB6rt-9x", "NO P\xE4ssw\xF6rt-9x falsch", "NO *** falsch"},
        {"P\xC3\xA4ssw\xC3\xB6rt-9x", "NO P\xC3\xA4ssw\xC3\xB6rt-9x falsch", "NO *** falsch"},
        {"P\xC3\xA4ssw\xC3\xB6rt-9x", "NO P?ssw?rt-9x falsch", "NO *** falsch"},
        {"Kenn\twort", "550 Kenn wort; Kenn\twort", "550 ***; ***"},
        {"Kenn\twort\t", "550 nicht Kenn wort", "550 nicht ***"},
        {"k9Q", "535 k9Q,k9Qk9Q", "535 ***,******"},
        {"x", "Text", "Te***t"},
        {"pa\"ss\\", "A1 NO LOGIN anna \"pa\\\"ss\\\\\" falsch", "A1 NO LOGIN anna \"***\" falsch"},
        {"Gr\xC3\xBCn 42", "GET /?pw=Gr%C3%BCn%2042&x=Gr%c3%bcn%2042 Gr%FCn%2042", "GET /?pw=***&x=*** ***"},
        // Base64 as AUTH PLAIN (after the user name) and AUTH LOGIN send it, with and without its padding.
        {"Geheim-4711", "535 AGFubmFAZXhhbXBsZS5vcmcAR2VoZWltLTQ3MTE= R2VoZWltLTQ3MTE=, YW5uYQBHZWhlaW0tNDcxMQ.",
         "535 *** ***, ***."},
        {"Geheim-4711", "535 R2VoZWlt LTQ3MTE= QUJD", "535 R2VoZWlt LTQ3MTE= QUJD"},
        {"", "nichts zu verbergen", "nichts zu verbergen"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapi::hideSecret(c.text, mapi::Secret(c.secret)), c.hidden) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SecretCommandErrorTest,
    ::testing::Values(CommandErrorCase{"NonZeroExit", "sh -c 'echo Geheim-4711; exit 3'", "Status 3"},
                      CommandErrorCase{"NoOutput", "true", "lieferte nichts"},
                      CommandErrorCase{"Missing", "/nonexistent/kennwort-helfer", "kann nicht gestartet werden"},
                      CommandErrorCase{"Empty", "  ", "nennt kein Programm"},
                      CommandErrorCase{"OpenQuote", "printf 'Geheim", "Anf\xFChrungszeichen"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecretTest, SplitsCommandLinesLikeWordsWithoutExpanding) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"pass show mail/jo", {"pass", "show", "mail/jo"}},
        {"  a\t b  ", {"a", "b"}},
        {"'a b' \"c d\" e\\ f", {"a b", "c d", "e f"}},
        {"'$HOME' \"$(id)\" `id` *", {"$HOME", "$(id)", "`id`", "*"}},
        {"a'b'\"c\" '' x", {"abc", "", "x"}},
        {"\"a\\\"b\" 'c\\d'", {"a\"b", "c\\d"}},
        {"", {}},
    };
    for (const auto& [line, words] : cases) {
        EXPECT_EQ(mapi::splitCommandLine(line), words) << line;
    }
}

// No core file and no debugger of the same user can read a secret: while any is held the process is not
// dumpable; when the last goes, it is as before.
TEST(SecretTest, TheProcessCannotBeDumpedWhileItHoldsASecret) {
    const int before = ::prctl(PR_GET_DUMPABLE);
    {
        mapi::Secret first("Geheim");
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
        const mapi::Secret moved(std::move(first));
        {
            const mapi::Secret read = mapi::readSecret(profileWith(mapi::SecretKind::PasswordCommand, "echo Geheim-2"));
            EXPECT_STREQ(read.c_str(), "Geheim-2");
        }
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
    }
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), before);
}

TEST(SecretTest, MovingASecretLeavesTheSourceEmpty) {
    mapi::Secret first("Geheim");
    mapi::Secret second(std::move(first));
    EXPECT_EQ(first.size(), 0u);
    EXPECT_STREQ(first.c_str(), "");
    EXPECT_STREQ(second.c_str(), "Geheim");
    first = std::move(second);
    EXPECT_STREQ(first.c_str(), "Geheim");
}

} // namespace

namespace {

// Opening a FIFO for reading waits for a writer that never comes: it is refused like any file that is no file.
TEST(SecretTest, PasswordFileThatIsAFifoIsRefusedAtOnce) {
    testsupport::TempHome home;
    const std::string path = home.path("kennwort");
    testsupport::Fifo fifo(path);
    std::string error;
    const testsupport::BoundedRun run =
        testsupport::runBesideFifo(fifo, [&] { error = errorOf(profileWith(mapi::SecretKind::PasswordFile, path)); });
    EXPECT_TRUE(run.endedInTime);
    EXPECT_EQ(error, "Kennwortdatei \x84" + path + "\x93 ist keine gew\xF6hnliche Datei");
}

} // namespace
