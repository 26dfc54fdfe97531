#pragma once

#include "templates/CellConversion.h"

#include <functional>
#include <optional>
#include <string>

namespace cellvalidation {

/// Captions that give a column its special editing, wherever it stands. Windows-1252.
inline constexpr const char* kDateTimeCaption = "Ausf\xFChrung";
inline constexpr const char* kProgramCaption = "Programm";
inline constexpr const char* kCycleCaption = "Zyklus";

/// A Yes/No question before a cell keeps a doubtful text. Windows-1252.
struct Question {
    std::string text;
    std::string caption;
};

/// What the grid asks before it keeps value in a column with this caption (exact, case-sensitive): an
/// "Ausführung" text that is no date with an optional time, a "Programm" name that no program opens. Nothing
/// for other columns or fitting texts.
std::optional<Question> questionFor(const std::string& caption, const std::string& value,
                                    const cellconv::Conventions& conventions,
                                    const std::function<bool(const std::string&)>& isExecutable);

} // namespace cellvalidation
