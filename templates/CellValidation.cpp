/*
 * Picks, by a column's caption, the question to ask before a doubtful text is kept; no caption
 * match means no question.
 */
#include "templates/CellValidation.h"

namespace cellvalidation {

std::optional<Question> questionFor(const std::string& caption, const std::string& value,
                                    const cellconv::Conventions& conventions,
                                    const std::function<bool(const std::string&)>& isExecutable) {
    // An empty text converts to no date either, so it brings up the question too.
    if (caption == kDateTimeCaption && !cellconv::toDateTime(value, conventions)) {
        // The literal is split because the b and e that follow are hex digits and would extend the
        // \xFC escape.
        return Question{"Ung\xFCltiges Datum \xFC"
                        "bernehmen ?",
                        "Ung\xFCltiges Datum !"};
    }
    if (caption == kProgramCaption && !isExecutable(value)) {
        return Question{"Programm nicht ausf\xFChrbar. Trotzdem \xFC"
                        "bernehmen ?",
                        "Ung\xFCltiges Programm !"};
    }
    return std::nullopt;
}

} // namespace cellvalidation
