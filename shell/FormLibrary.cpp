/*
 * Narrows the library load() returns; the cast gives nullptr for a null pointer or a library of
 * another type.
 */
#include "shell/FormLibrary.h"

namespace gui {

FormLibrary* loadForm() {
    return dynamic_cast<FormLibrary*>(load());
}

} // namespace gui
