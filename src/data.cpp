// SPDX-License-Identifier: BSD-2-Clause
// Construction of the coder state record and its exchange helpers.
#include "data.h"

#include <cstring>

namespace sornel {

Data::Data() : ptr(nullptr), compsize(0) {
    inputfile[0] = compfile[0] = inflafile[0] = '\0';
    std::memset(chars, 0, sizeof chars);
    std::memset(number, 0, sizeof number);
    // length and probs are left as they are: the counting, formProbs and
    // genCodes write the rows that anything reads, those of the table.
    // The tree is left as it is: createTree writes every slot that a walk
    // of its codes reads, and a call without codes longer than the look-up
    // table of the inflation walks no tree at all.
    noofchars = 0;
    origsize = 0;
    // bits is left as it is (the largest table of the record): genCodes
    // writes every entry of the rows it gives codes.
    // origdata is left as it is: the counting read fills the origsize bytes
    // that anything reads.
}

Data::Data(ForInflation) : ptr(nullptr), compsize(0) {
    inputfile[0] = compfile[0] = inflafile[0] = '\0';
    // chars and number are left as they are as well: clearing them would
    // cost a small inflation as much as the counting of its symbols.
    noofchars = 0;
    origsize = 0;
}

void Data::swap(std::int16_t& a, std::int16_t& b) {
    const std::int16_t temp = a;
    a = b;
    b = temp;
}

void Data::swap(float& a, float& b) {
    const float temp = a;
    a = b;
    b = temp;
}

void Data::swap(unsigned char& a, unsigned char& b) {
    const unsigned char temp = a;
    a = b;
    b = temp;
}

}  // namespace sornel
