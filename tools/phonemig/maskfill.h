// maskfill: lays a telephone number into a display mask such as
// "(___)___-____", filling the mask's placeholders from the right.
#pragma once

#include <cstddef>

constexpr char MASKHOLD = '_';  // placeholder in a mask
constexpr char MASKFILL = '_';  // what a placeholder becomes when the number runs out

// Writes into out (cap bytes) a string of exactly the mask's length. Mask and
// number (src[0..n)) are walked together from their last characters: each
// placeholder takes the current number character and the number steps left;
// any other mask character is copied and the number stays. Placeholders left
// when the number is used up become MASKFILL; number characters left when the
// mask is used up are dropped, so only the rightmost ones reach the result.
// Nothing in the number is validated. Returns the length written, or -1 (out
// then empty) when the mask and its terminator do not fit in cap.
int maskfill(char* out, std::size_t cap, const char* mask, const char* src, std::size_t n);
