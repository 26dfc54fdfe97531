#pragma once

#include "templates/CellConversion.h"

#include <string>
#include <vector>

class TemplateTable;

enum class TSortStyle { Automatic, Numeric, DateTime, Time, Alphabetic };
enum class TSortDirection { Ascending, Descending };

struct TSortOptions {
    TSortStyle SortStyle = TSortStyle::Automatic;
    TSortDirection SortDirection = TSortDirection::Ascending;
    bool SortCaseSensitive = false;
};

namespace sorting {

/// The style an automatic sort uses for these keys: numeric when every key converts to a number, else date-time
/// when every one converts to a date with an optional time, else time, else alphabetic. Empty keys convert to
/// nothing.
TSortStyle automaticStyle(const std::vector<const std::string*>& keys, const cellconv::Conventions& conventions);

/// The stable order of the keys: entry i is the index of the key that goes to place i. Equal keys keep their
/// order in both directions. Alphabetic order folds only a-z to A-Z (not at all when case sensitive) and then
/// compares bytes.
std::vector<int> sortedOrder(const std::vector<const std::string*>& keys, const TSortOptions& options,
                             const cellconv::Conventions& conventions);

} // namespace sorting

/// Sorts the data rows (below the fixed rows) by the cells of one column, each row with all its cells; the
/// fixed rows stay in place. Nothing happens with fewer than two data rows or a column outside the table.
/// Returns the position of the row that stood at currentRow. TableModified is left alone.
int SortTableByColumn(TemplateTable& table, int column, const TSortOptions& options, int currentRow,
                      const cellconv::Conventions& conventions = cellconv::systemConventions());
