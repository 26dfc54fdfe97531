/*
 * Recognises the command lines that ask for information or a trial instead of a normal run, and
 * builds the texts that answer them. requested looks at the first parameter and at how many
 * follow; its Misuse result is what misuseText explains, so the two must agree on which options
 * can be misused. Parameters arrive in Windows-1252, whereas the texts returned are UTF-8.
 */
#include "shell/Usage.h"

#include "platform/Codec.h"
#include "shell/Parameters.h"

namespace usage {

namespace {

// Shared by misuseText, which ends with it, and helpText, which begins with it, so it has to keep
// its final line break.
constexpr const char* kShortUsage =
    "Aufruf: korvalo [SCHL\u00dcSSEL [WERT\u2026] | ?SCHL\u00dcSSEL [WERT\u2026] | ANFRAGEDATEI | "
    "nANFRAGEDATEI [nLETZTEMAILDATEI]]\n"
    "        korvalo --dry-run SCHL\u00dcSSEL [WERT\u2026] | --check | --help | --version\n";

// "-h" is the one short option.
bool isOption(const std::string& parameter) {
    return parameter.starts_with("--") || parameter == "-h";
}

} // namespace

// The same extra value has different effects: "--help" alone gives Help and "--help x" gives None,
// so it runs as a key, while "--check x" gives Misuse.
Request requested(const std::vector<std::string>& parameters) {
    if (parameters.empty() || !isOption(parameters[0])) {
        return Request::None;
    }
    const std::string& option = parameters[0];
    const bool alone = parameters.size() == 1;
    // With values after them these two stay the template keys they always were.
    if (option == "--help" || option == "-h") {
        return alone ? Request::Help : Request::None;
    }
    if (option == "--version") {
        return alone ? Request::Version : Request::None;
    }
    if (option == "--check") {
        return alone ? Request::Check : Request::Misuse;
    }
    if (option == "--dry-run") {
        // A request file is served, not sent: there is no single message to show.
        return !alone && parameters::classify(parameters[1]) == parameters::Kind::TemplateKey ? Request::DryRun
                                                                                              : Request::Misuse;
    }
    // Any other word stays the template key it always was: callers may have keys that look like options.
    return Request::None;
}

std::string misuseText(const std::vector<std::string>& parameters) {
    // Parameters are Windows-1252 by now; the text goes out in UTF-8.
    const std::string option = parameters.empty() ? std::string() : codec::ansiToUtf8(parameters[0]);
    std::string what;
    // Two branches are enough because requested returns Misuse just for --dry-run and --check.
    // "--check x" gives "korvalo: --check nimmt keine weiteren Parameter" and then the short
    // usage. A further option that can be misused needs its own wording here.
    if (option == "--dry-run") {
        what = "--dry-run braucht einen Schl\u00fcssel, keine Anfragedatei";
    } else {
        what = option + " nimmt keine weiteren Parameter";
    }
    return "korvalo: " + what + "\n" + kShortUsage;
}

// The file names are appended to places.table and places.log without a separator, so both must
// already end in one. Command forms, intervals and exit statuses are written out as plain text;
// when the behaviour changes, they have to be changed here by hand.
std::string helpText(const paths::FilePlaces& places, const std::string& profiles, const std::string& mailbox) {
    return std::string(kShortUsage) +
           "Versendet vorbereitete E-Mails aus einer Tabelle von Vorlagen.\n"
           "\n"
           "  korvalo\n"
           "      \u00f6ffnet das Fenster mit der Vorlagentabelle\n"
           "  korvalo Rechnung \"Herr Maier\" 42\n"
           "      sendet die Vorlage mit dem Schl\u00fcssel Rechnung ohne R\u00fcckfragen, %1 = Herr Maier, %2 = 42\n"
           "  korvalo ?Rechnung \"Herr Maier\"\n"
           "      dasselbe mit R\u00fcckfragen; danach bleibt das Fenster offen\n"
           "  korvalo /srv/in/anfrage.txt\n"
           "      \u00fcberwacht die Anfragedatei: Zeile 1 der Schl\u00fcssel, die Zeilen 2 bis 10 die Werte\n"
           "  korvalo 5/srv/in/anfrage.txt 9/srv/out/letztemail.txt\n"
           "      fragt die Anfragedatei alle 5 s ab und schreibt alle 9 s die neueste empfangene Mail in die "
           "zweite Datei\n"
           "  korvalo --dry-run Rechnung \"Herr Maier\" 42\n"
           "      zeigt die Mail, die dieser Aufruf senden w\u00fcrde, so wie sie zum Server ginge (CR LF); sendet "
           "nichts,\n"
           "      verbindet sich nicht, schreibt kein Protokoll; Exit-Status wie beim Senden\n"
           "  korvalo --check\n"
           "      meldet sich mit dem Profil an wie Versand und \u00dcberwachung und berichtet, was geht "
           "(0 alles gut, 69 nicht)\n"
           "  korvalo --help | -h     diese Hilfe\n"
           "  korvalo --version       die Version\n"
           "\n"
           "Dateien:\n"
           "  Vorlagentabelle  " +
           places.table + "Korvalo.cfg\n" + "  Protokoll        " + places.log +
           "Korvalo.log (nur geschrieben, solange die Datei besteht)\n"
           "  Mailkonten       " +
           profiles + " (ohne sie: lokales Postfach " + mailbox +
           ")\n"
           "  KORVALO_DIR=VERZEICHNIS legt Vorlagentabelle und Protokoll in dieses Verzeichnis.\n"
           "\n"
           "Exit-Status eines Aufrufs mit Schl\u00fcssel: 0 gesendet, 64 kein Schl\u00fcssel, 65 keine "
           "aktivierte Vorlage\n"
           "mit dem Schl\u00fcssel oder kein Text, 69 Anmeldung gescheitert, 75 nicht gesendet, 78 Tabelle "
           "unbrauchbar.\n"
           "Jeder andere Aufruf endet mit 0, wenn sein Fenster geschlossen wird.\n"
           "Mehr in korvalo(1).\n";
}

std::string versionText() {
    // The std::string on the left turns the additions into concatenation. The line break belongs
    // to the text, so a caller need not add one.
    return std::string("korvalo ") + KORVALO_VERSION + "\n";
}

} // namespace usage
