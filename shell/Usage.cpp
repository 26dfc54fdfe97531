#include "shell/Usage.h"

namespace usage {

Request requested(const std::vector<std::string>& parameters) {
    if (parameters.size() != 1) {
        return Request::None;
    }
    if (parameters[0] == "--help" || parameters[0] == "-h") {
        return Request::Help;
    }
    return parameters[0] == "--version" ? Request::Version : Request::None;
}

std::string helpText(const paths::FilePlaces& places, const std::string& profiles, const std::string& mailbox) {
    return "Aufruf: korvalo [SCHL\u00dcSSEL [WERT\u2026] | ?SCHL\u00dcSSEL [WERT\u2026] | ANFRAGEDATEI | "
           "nANFRAGEDATEI [nLETZTEMAILDATEI]]\n"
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
    return std::string("korvalo ") + KORVALO_VERSION + "\n";
}

} // namespace usage
