// The viewer's numbers now live in its vocabulary table.
#pragma once

#include "zarvik/session/vocabulary.h"
