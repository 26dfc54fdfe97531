/*
 * Sorts a table's data rows by one column in two stages: sortedOrder computes a permutation of row
 * indexes, then reorderRows applies it to the table. Keys are converted once, before sorting, so
 * comparisons work on ready doubles, or on the raw bytes when a conversion fails. The keys are
 * pointers to the table's own cells, so the order must be complete before any row moves.
 */
#include "templates/SortTable.h"

#include "templates/TemplateTable.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace sorting {
namespace {

using Converter = std::optional<double> (*)(std::string_view, const cellconv::Conventions&);

// All or nothing: one key that does not convert rejects the style for the whole column, so numbers
// and raw texts never meet in one comparison. An empty list gives an empty vector, not nullopt.
std::optional<std::vector<double>> convertAll(const std::vector<const std::string*>& keys, Converter convert,
                                              const cellconv::Conventions& conventions) {
    std::vector<double> values;
    values.reserve(keys.size());
    for (const std::string* key : keys) {
        const auto value = convert(*key, conventions);
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
    }
    return values;
}

// Null for Automatic and Alphabetic, which have no conversion of their own.
Converter converterOf(TSortStyle style) {
    switch (style) {
    case TSortStyle::Numeric:
        return &cellconv::toNumber;
    case TSortStyle::DateTime:
        return &cellconv::toDateTime;
    case TSortStyle::Time:
        return &cellconv::toTime;
    default:
        return nullptr;
    }
}

// Comparing as unsigned char puts bytes from 0x80 up after ASCII even where char is signed.
// Umlauts are not folded, so 0xFC and 0xDC stay different.
unsigned char folded(char c, bool caseSensitive) {
    const auto byte = static_cast<unsigned char>(c);
    return !caseSensitive && byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

bool alphabeticLess(const std::string& a, const std::string& b, bool caseSensitive) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [caseSensitive](char x, char y) {
        return folded(x, caseSensitive) < folded(y, caseSensitive);
    });
}

template <class Less> std::vector<int> stableOrder(std::size_t count, TSortDirection direction, Less less) {
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    if (direction == TSortDirection::Ascending) {
        std::stable_sort(order.begin(), order.end(), less);
    } else {
        // Swapping the arguments, rather than reversing an ascending result, keeps equal keys in
        // their order: 5, 7, 5 gives 1, 0, 2, where a reversal would give 1, 2, 0.
        std::stable_sort(order.begin(), order.end(), [&less](int a, int b) { return less(b, a); });
    }
    return order;
}

// The first style every key converts to, with the converted keys.
TSortStyle detectStyle(const std::vector<const std::string*>& keys, const cellconv::Conventions& conventions,
                       std::optional<std::vector<double>>& values) {
    for (const TSortStyle style : {TSortStyle::Numeric, TSortStyle::DateTime, TSortStyle::Time}) {
        // The assignment is intended: each failed style resets values to nullopt, so after the
        // loop it is empty exactly when no style fitted.
        if ((values = convertAll(keys, converterOf(style), conventions))) {
            return style;
        }
    }
    return TSortStyle::Alphabetic;
}

} // namespace

TSortStyle automaticStyle(const std::vector<const std::string*>& keys, const cellconv::Conventions& conventions) {
    std::optional<std::vector<double>> values;
    return detectStyle(keys, conventions, values);
}

std::vector<int> sortedOrder(const std::vector<const std::string*>& keys, const TSortOptions& options,
                             const cellconv::Conventions& conventions) {
    const TSortStyle style = options.SortStyle;
    std::optional<std::vector<double>> values;
    if (style == TSortStyle::Automatic) {
        // The returned style is not needed here, since values alone decides between numeric and
        // alphabetic comparison below.
        detectStyle(keys, conventions, values);
    } else if (const Converter convert = converterOf(style); convert != nullptr) {
        values = convertAll(keys, convert, conventions);
    }
    if (values) {
        return stableOrder(keys.size(), options.SortDirection,
                           [&v = *values](int a, int b) { return v[std::size_t(a)] < v[std::size_t(b)]; });
    }
    // A forced style that some key does not fit sorts those keys alphabetically, like an automatic sort.
    const bool caseSensitive = options.SortCaseSensitive;
    return stableOrder(keys.size(), options.SortDirection, [&keys, caseSensitive](int a, int b) {
        return alphabeticLess(*keys[std::size_t(a)], *keys[std::size_t(b)], caseSensitive);
    });
}

} // namespace sorting

int SortTableByColumn(TemplateTable& table, int column, const TSortOptions& options, int currentRow,
                      const cellconv::Conventions& conventions) {
    const int first = table.FixedRows();
    const int count = table.RowCount() - first;
    if (count < 2 || column < 0 || column >= table.ColCount()) {
        return currentRow;
    }
    std::vector<const std::string*> keys;
    keys.reserve(static_cast<std::size_t>(count));
    for (int row = first; row < table.RowCount(); ++row) {
        keys.push_back(&table.cell(column, row));
    }
    const std::vector<int> order = sorting::sortedOrder(keys, options, conventions);
    int newCurrent = currentRow;
    if (currentRow >= first && currentRow < table.RowCount()) {
        // order maps new places to old ones, so the new place is found by searching for the old
        // index. With first 1, order 2, 0, 1 and currentRow 3, index 2 stands at place 0 and the
        // result is row 1.
        newCurrent =
            first + static_cast<int>(std::find(order.begin(), order.end(), currentRow - first) - order.begin());
    }
    table.reorderRows(first, order);
    return newCurrent;
}
