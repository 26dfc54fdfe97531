// The configuration file as LoadTable reads it: never more than ten columns, and what loads saves and loads
// back to the same cells.
#include "templates/TemplateTable.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    TemplateTable table;
    try {
        table.loadText(content, '\t');
    } catch (const std::range_error&) {
        return 0;
    }
    if (table.ColCount() > TemplateTable::kMaxLineItems || table.RowCount() < 1) {
        std::abort();
    }
    TemplateTable again;
    again.loadText(table.saveText('\t'), '\t');
    if (again.RowCount() != table.RowCount() || again.ColCount() != table.ColCount()) {
        std::abort();
    }
    for (int row = 0; row < table.RowCount(); ++row) {
        for (int col = 0; col < table.ColCount(); ++col) {
            if (again.cell(col, row) != table.cell(col, row)) {
                std::abort();
            }
        }
    }
    return 0;
}
