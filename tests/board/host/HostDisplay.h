#ifndef TEVRANO_HOST_DISPLAY_H
#define TEVRANO_HOST_DISPLAY_H

// The test's view of the stand-in LCD of a sketch built for the PC (the
// last LiquidCrystal made), without the stand-in core's macros, which
// would clash with Qt's headers.

#include <string>

namespace hostDisplay {

bool exists();
bool begun();
int columns();
int rows();
// What a row shows, the characters' codes as they are (0 to 7 the custom ones).
std::string row(int row);
// A custom character's eight rows of pixels.
std::string glyph(int slot);
// Characters written while the address pointed into the glyph memory
// (createChar() and no cursor set after it).
int strayWrites();

}

#endif
