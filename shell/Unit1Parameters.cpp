/*
 * Turns the parameter list into the form's working state. The first parameter selects one of three
 * paths: a request file polled by Timer1, a request file watched through DirMon1, or a template
 * key that fills LineItems from a table row. The two request-file paths return early with batch
 * mode off; only the key path touches the current row.
 */
#include "shell/Unit1.h"

#include "platform/Codec.h"
#include "platform/DirMon.h"
#include "platform/Paths.h"
#include "templates/Columns.h"

#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace {

void arm(QTimer* timer, int seconds) {
    timer->setInterval(seconds * 1000);
    // An interval of 0 never fires: that timer stays off.
    if (seconds > 0) {
        timer->start();
    } else {
        timer->stop();
    }
}

} // namespace

void TForm1::ApplyParameters(int count) {
    // Checked before anything changes, because the table's column numbers index LineItems directly
    // below.
    if (m_tableTooWide || m_table.ColCount() > static_cast<int>(LineItems.size())) {
        throw std::range_error("Fehler bei Bereichspr\xFC"
                               "fung");
    }
    // Cleared on each path, so texts of an earlier request cannot remain when no template is
    // found.
    for (int c = columns::kDescription; c < m_table.ColCount(); ++c) {
        LineItems[static_cast<std::size_t>(c)].clear();
    }
    // A copy: removing the "?" below leaves Parameterlist[0] as it was given.
    std::string s = Parameterlist[0];

    switch (parameters::classify(s)) {
    case parameters::Kind::PolledRequestFile: {
        RequestFile = codec::systemPath(s.substr(1));
        if (const auto stamp = paths::fileAge(RequestFile)) {
            RequestFileAge = *stamp;
        }
        // At least 1, so Timer1 always runs here. Timer2 has no such bound, and an interval of 0
        // turns it off.
        const int seconds = std::max(1, parameters::intervalDigit(s, 5));
        arm(Timer1, seconds);
        BatchMode = false;
        if (count >= 2) {
            const std::string& t = Parameterlist[1];
            if (parameters::classify(t) == parameters::Kind::PolledRequestFile) {
                LastMailFile = codec::systemPath(t.substr(1));
                arm(Timer2, parameters::intervalDigit(t, 5));
            } else {
                LastMailFile = paths::defaultLastMailFile();
            }
        }
        return;
    }
    case parameters::Kind::WatchedRequestFile:
        RequestFile = codec::systemPath(s);
        if (const auto stamp = paths::fileAge(RequestFile)) {
            RequestFileAge = *stamp;
        }
        DirMon1->setDirectory(paths::directoryPart(RequestFile));
        DirMon1->Start();
        BatchMode = false;
        return;
    case parameters::Kind::TemplateKey:
        break;
    }

    // "?abc" selects key "abc" with batch mode off, while "abc" turns it on. A lone "?" leaves an
    // empty key and throws below.
    if (!s.empty() && s[0] == '?') {
        BatchMode = false;
        s.erase(0, 1);
    } else {
        BatchMode = true;
    }
    // Throws when the table has no row 1. A key that is not found leaves this row selected.
    setCurrentRow(1);
    if (s.empty()) {
        throw std::invalid_argument("Kein Schl\xFCssel angegeben");
    }
    const std::optional<int> row = parameters::selectTemplate(m_table, s);
    if (!row) {
        return;
    }
    const TLineItems cells = parameters::templateCells(m_table, *row, Parameterlist, count);
    // Columns before kDescription keep their old LineItems values.
    std::copy(cells.begin() + columns::kDescription, cells.end(), LineItems.begin() + columns::kDescription);
    setCurrentRow(*row);
}
