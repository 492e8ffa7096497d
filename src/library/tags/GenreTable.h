// The standard genre names: the 80 of the original one-byte tag genre field and the 68 that
// players added later, numbered 0 to 147. The MP3 reader's numeric genres and the MP4 reader's
// numeric genre item both use it.
#pragma once

namespace GenreTable {

constexpr unsigned kCount = 148;

// The name of a genre number; null when the number is 148 or more.
const char* Name(unsigned index);

}  // namespace GenreTable
