// The viewer's resources: every text, dialog, menu, icon and cursor is fetched
// by numeric id (the ids are named in the vocabulary table).  The resources
// are compiled into the program; an id that is not in
// it gives an empty text, and callers that have a built-in fallback use it.
#pragma once

#include <string>

#include "zarvik/session/vocabulary.h"

namespace zarvik::res {

enum class Kind { String, Icon, Bitmap, Cursor, Menu, Dialog };

// The text of a string resource, cut to bufferSize - 1 bytes as a caller's
// buffer would cut it; empty when the id is unknown.
std::string LoadString(int id, size_t bufferSize = 256);
// Whether the table holds a resource of this kind and id.
bool Has(Kind kind, int id);

}  // namespace zarvik::res
