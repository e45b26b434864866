#pragma once
// The readable text form of value trees (".vaskvs.txt").
//
// A file holds one node, the root. A node is its name, an optional value
// text and a block of items; an item is an attribute or a child node:
//
//   # a comment runs to the end of the line
//   root {
//       LocalStrings = "ui:Strings.vaskvs";      # attribute: name = values ;
//       Empty = ;                                # an attribute without values
//       locations {                              # child node without value text
//           location = "ui", "UI\\";
//       }
//       Video "primary" { }                      # child node with value text
//   }
//
// Names are bare words (any characters but blanks and { } = ; , " #) or
// quoted strings ("" is the empty name). Values, separated by commas:
//
//   "abc"             string (type 0)
//   text "abc"        text (type 2)
//   1.5  -2.0  1e-3   float (type 1): a number with "." or an exponent
//   float 0x7FC00000  float given by its 32 bits (NaN, infinities)
//   42  -7  0x1F      integer (type 3), signed 32-bit; hex up to 0xFFFFFFFF
//   true  false       boolean (type 4)
//   bool 7            boolean holding another word than 0 or 1
//   type 9            a value of a type without meaning (5 and above): the type alone
//
// Strings take the escapes \\ \" \n \r \t and \xHH; they hold at most 1023
// bytes (the most a reader keeps) and no zero byte. Attributes and children
// may be mixed in the text; the file always stores a node's attributes first.
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"

#include <cstddef>
#include <string>

namespace Vask::Tools {

// Fills root from the text; false with error = "line N: what" on a fault.
bool ParseValueTreeText(const char* text, size_t length, VScriptBuilderNode& root, std::string& error);

// The text form of a loaded tree (the canonical layout: four blanks per
// level, attributes before children, floats in their shortest exact form).
std::string PrintValueTree(const VScriptNode& root);

// Whole-file steps of the tool; false with a message in error.
bool CompileValueTreeFile(const char* textPath, const char* outputPath, std::string& error);
bool DumpValueTreeFile(const char* binaryPath, std::string& text, std::string& error);

}  // namespace Vask::Tools
