#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/DBEngine.h"

// The command front end: it logs a statement, splits it into tokens, checks its shape and
// reports on standard output what it found. It executes nothing.
//
// Statement checkers take a token list by value, consume it from the front and return the
// tokens they did not consume, on success and after an error alike. They accept any list:
// where a checker needs a token that is not there it prints "Syntax error!" and returns
// what is left. Nothing here throws on malformed input.

// Appends text to the engine's command log (the only use of the engine), then tokenizes it
// and dispatches the tokens with par_line.
void parse(std::string text, DBEngine& engine);

// Splits text at runs of blank, tab, line feed, vertical tab, form feed and carriage return
// (independent of the locale) into non-empty tokens. Echoes "TokenList: " and every token
// followed by two blanks, without a line end.
std::vector<std::string> tokenize(std::string text);

// Prints "TokenList: " on its own line, then every token on its own line.
void displayTokenList(std::vector<std::string> tokens);

// Requires a final ";" token (else prints "ERROR! missing semicolon "), then tests the
// first token, as the list stands at each test, against INSERT, CREATE, DELETE, UPDATE,
// SHOW, EXIT, OPEN, SAVE and CLOSE in that order, running every branch that matches. The
// first four print a report header, drop the keyword, run their checker on the rest and
// display what it returned; the other five run their checker on the whole list.
void par_line(std::vector<std::string> tokens);

// SHOW, SAVE and CLOSE allow at most 3 tokens, OPEN at most 2 (keyword and ";" included);
// a longer list prints "Syntax error!". The list is returned unchanged.
std::vector<std::string> showCMD(std::vector<std::string> tokens);
std::vector<std::string> saveCMD(std::vector<std::string> tokens);
std::vector<std::string> closeCMD(std::vector<std::string> tokens);
std::vector<std::string> openCMD(std::vector<std::string> tokens);

// Prints "ERROR: missing semicolon!" unless the second token is ";" (also when there is no
// second token), "Wrong function/syntax error!" unless the first token is "EXIT", then
// "Passing command: " and the first token. An empty list prints "Syntax error!" alone.
// The list is returned unchanged.
std::vector<std::string> exitCMD(std::vector<std::string> tokens);

// The four checkers below receive the statement without its keyword.

// TABLE name ( [,] column type ... ) [PRIMARY KEY ( [,] key ... )]. The type token
// "INTEGER" has no size; any other type is the text before its first "(" and its size is the
// signed decimal number between that "(" and the first ")" (0 when unreadable or out of
// the 32-bit range). Prints only "Syntax error!".
std::vector<std::string> createCMD(std::vector<std::string> tokens);

// INTO name VALUES FROM ( value , ... ) or INTO name VALUES FROM RELATION tokens ... ;
// On success prints "Inserting: " with the values or the joined expression and the table.
std::vector<std::string> insertCMD(std::vector<std::string> tokens);

// name SET ( attribute = value , ... ) [WHERE ( operand operator operand ... )]. Prints
// only "Syntax error!", once for each assignment that lacks its "=".
std::vector<std::string> updateCMD(std::vector<std::string> tokens);

// FROM name [WHERE ( operand operator operand ... )]. Prints only "Syntax error!".
std::vector<std::string> deleteCMD(std::vector<std::string> tokens);

namespace detail {

// The tokens of text as tokenize splits it, without the echo.
std::vector<std::string> splitTokens(const std::string& text);

// A CREATE TABLE type token read apart: "INTEGER" alone has no size; any other token has the
// type before its first "(" and, when one can be read, the size written at the start of the
// text between that "(" and the first ")", with an optional sign and within 32 bits.
struct ColumnType {
  std::string type;
  std::optional<int> size;
};
ColumnType readColumnType(const std::string& token);

}  // namespace detail
