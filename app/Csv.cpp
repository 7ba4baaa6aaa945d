#include "app/Csv.h"

#include <csv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "engine/Parallel.h"
#include "query/Parser.h"

namespace reldb::console {

void appendCsvField(std::string& out, std::string_view field) {
  if (field.empty()) {
    out += "\"\"";
    return;
  }
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out += '"';
  for (std::size_t begin = 0;;) {
    const std::size_t at = field.find('"', begin);
    if (at == std::string_view::npos) {
      out.append(field.substr(begin));
      break;
    }
    out.append(field.substr(begin, at + 1 - begin));
    out += '"';
    begin = at + 1;
  }
  out += '"';
}

void appendCsvHeader(std::string& out, const Relation& table) {
  const std::vector<Attribute>& columns = table.columns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) out += ',';
    appendCsvField(out, columns[c].getName());
  }
  out += '\n';
}

void appendCsvRow(std::string& out, const Relation& table, std::size_t row) {
  const std::vector<Attribute>& columns = table.columns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) out += ',';
    const auto& cells = columns[c].cells();
    if (row < cells.size() && !cells.isNull(row)) appendCsvField(out, cells[row]);
  }
  out += '\n';
}

std::string csvText(const Relation& table) {
  std::string out;
  appendCsvHeader(out, table);
  const auto rows = static_cast<std::size_t>(table.rowCount());
  for (std::size_t r = 0; r < rows; ++r) appendCsvRow(out, table, r);
  return out;
}

void TypeGuess::add(const CsvField& field) {
  if (!field) return;
  any_ = true;
  integer_ = integer_ && parseInteger(*field).has_value();
  real_ = real_ && (integer_ || parseReal(*field).has_value());
  width_ = std::max(width_, characterCount(*field));
}

void TypeGuess::merge(const TypeGuess& later) {
  integer_ = integer_ && later.integer_;
  real_ = real_ && later.real_;
  any_ = any_ || later.any_;
  width_ = std::max(width_, later.width_);
}

ColumnType TypeGuess::type() const {
  ColumnType type;
  if (any_ && integer_) {
    type.kind = ColumnType::Kind::Integer;
  } else if (any_ && real_) {
    type.kind = ColumnType::Kind::Real;
  } else {
    type.width = static_cast<std::int64_t>(width_);
  }
  return type;
}

ColumnType inferredType(const std::vector<std::vector<CsvField>>& rows, std::size_t column,
                        bool text) {
  TypeGuess guess(text);
  for (const std::vector<CsvField>& row : rows) guess.add(row[column]);
  return guess.type();
}

namespace {

struct Reader {
  CsvRecords result;
  bool headerDone = false;
  bool withHeader = true;  // else the first record is a row, and the header c1, c2, ...
  // When set, takes each row instead of result.rows.
  const std::function<void(std::vector<CsvField>&&)>* sink = nullptr;

  void addRow(std::vector<CsvField>&& row) {
    if (sink) {
      (*sink)(std::move(row));
    } else {
      result.rows.push_back(std::move(row));
    }
  }
  std::vector<CsvField> record;
  int lastEnd = 0;  // the character that ended the last record or blank line
  // Line tracking, when the text is fed a line at a time.
  std::size_t line = 1;
  bool inRecord = false;
  std::size_t recordLine = 1;
  bool byLine = false;
  std::size_t fields = 0;  // fields read so far
  std::vector<std::size_t> lines;

  // CSV_EMPTY_IS_NULL: libcsv hands over no text for an unquoted empty field.
  static void field(void* text, std::size_t length, void* data) {
    auto& reader = *static_cast<Reader*>(data);
    if (text == nullptr) {
      reader.record.emplace_back();
    } else {
      reader.record.emplace_back(std::in_place, static_cast<const char*>(text), length);
    }
    ++reader.fields;
  }
  // CSV_REPALL_NL: every line end outside a record ends an empty record here too.
  static void recordEnd(int end, void* data) {
    auto& reader = *static_cast<Reader*>(data);
    const int before = std::exchange(reader.lastEnd, end);
    if (reader.record.empty()) {
      // A blank line, unless this is the '\n' of a "\r\n" that ended a line already.
      const bool blank = !(end == '\n' && before == '\r');
      if (blank && reader.headerDone && reader.result.header.size() == 1) {
        reader.addRow(std::vector<CsvField>(1));
        if (reader.byLine) reader.lines.push_back(reader.line);
      }
      return;
    }
    if (reader.headerDone) {
      reader.addRow(std::move(reader.record));
    } else if (!reader.withHeader) {
      for (std::size_t c = 1; c <= reader.record.size(); ++c) {
        reader.result.header.push_back("c" + std::to_string(c));
      }
      reader.addRow(std::move(reader.record));
      reader.headerDone = true;
    } else {
      for (CsvField& name : reader.record) {
        reader.result.header.push_back(std::move(name).value_or(""));
      }
      reader.headerDone = true;
    }
    reader.record.clear();
    reader.record.reserve(reader.result.header.size());
    if (reader.byLine) reader.lines.push_back(reader.recordLine);
    reader.inRecord = false;
  }
};

int noSpaces(unsigned char) { return 0; }

// Sets parser up to read the text as every reader here does; false when out of memory.
bool startParser(csv_parser& parser) {
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL | CSV_REPALL_NL) != 0) {
    return false;
  }
  csv_set_space_func(&parser, noSpaces);  // blanks around a field belong to it
  return true;
}

bool isLineEndOnly(std::string_view line) { return line == "\n" || line == "\r\n" || line == "\r"; }

std::string_view withoutByteOrderMark(std::string_view data) {
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  return data;
}

// Feeds data to libcsv, a line at a time when byLine so that every record and failure knows
// its line, else in one piece.
void feed(std::string_view data, bool byLine, Reader& reader) {
  reader.byLine = byLine;
  csv_parser parser;
  if (!startParser(parser)) {
    reader.result.failure = CsvFailure{1, 1, "out of memory"};
    return;
  }
  std::size_t quoteLine = 1;  // where the quoted field still open began, when fed by line
  for (std::size_t begin = 0; begin < data.size(); ++reader.line) {
    const std::size_t end = byLine ? data.find('\n', begin) : std::string_view::npos;
    const std::size_t length =
        end == std::string_view::npos ? data.size() - begin : end + 1 - begin;
    const std::string_view line = data.substr(begin, length);
    if (!reader.inRecord && !isLineEndOnly(line)) {
      reader.inRecord = true;
      reader.recordLine = reader.line;
    }
    const bool quotedBefore = parser.quoted != 0;
    const std::size_t fieldsBefore = reader.fields;
    const std::size_t parsed =
        csv_parse(&parser, line.data(), line.size(), Reader::field, Reader::recordEnd, &reader);
    // A quoted field open now began on this line unless it was open before and no field
    // ended since.
    if (parser.quoted != 0 && (!quotedBefore || reader.fields != fieldsBefore)) {
      quoteLine = reader.line;
    }
    if (parsed != line.size()) {
      const bool memory = csv_error(&parser) != CSV_EPARSE;
      reader.result.failure =
          CsvFailure{reader.line, characterCount(line.substr(0, parsed)) + 1,
                     memory ? "a field is too large"
                            : "misplaced '\"': a quoted field must be quoted whole, with each "
                              "quote inside it doubled"};
      csv_free(&parser);
      return;
    }
    begin += length;
  }
  if (csv_fini(&parser, Reader::field, Reader::recordEnd, &reader) != 0) {
    reader.result.failure = CsvFailure{byLine ? quoteLine : reader.recordLine, 1,
                                       "a quoted field is not closed by the end of the file"};
  }
  csv_free(&parser);
}

}  // namespace

CsvRecords parseCsv(std::string_view data, bool header) {
  data = withoutByteOrderMark(data);
  Reader reader;
  reader.withHeader = header;
  reader.result.rows.reserve(static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n')));
  feed(data, false, reader);
  if (reader.result.failure) {
    // Once more a line at a time, to find the failure's line.
    Reader located;
    located.withHeader = header;
    feed(data, true, located);
    return std::move(located.result);
  }
  return std::move(reader.result);
}

namespace {

// Feeds the text pending, then the rest of file a block at a time, to one parser, the rows to
// reader. False when the text is malformed or the file cannot be read.
bool streamInOrder(std::FILE* file, std::string_view pending, bool atStart, Reader& reader) {
  csv_parser parser;
  if (!startParser(parser)) return false;
  bool ok = csv_parse(&parser, pending.data(), pending.size(), Reader::field, Reader::recordEnd,
                      &reader) == pending.size();
  std::vector<char> block(1 << 20);
  for (std::size_t n; ok && (n = std::fread(block.data(), 1, block.size(), file)) > 0;) {
    std::string_view piece(block.data(), n);
    if (atStart) piece = withoutByteOrderMark(piece);
    atStart = false;
    ok = csv_parse(&parser, piece.data(), piece.size(), Reader::field, Reader::recordEnd,
                   &reader) == piece.size();
  }
  ok = ok && std::ferror(file) == 0 &&
       csv_fini(&parser, Reader::field, Reader::recordEnd, &reader) == 0;
  csv_free(&parser);
  return ok;
}

// Parses piece, text that begins where a record may begin, with a parser of its own, into
// reader. True when the parser read all of it and stands between records at its end, or, for
// the last piece of the text, closed the last record: then one parser over the whole text
// reads the same records from it.
bool parsePiece(std::string_view piece, bool last, Reader& reader) {
  csv_parser parser;
  if (!startParser(parser)) return false;
  const int between = parser.pstate;  // a new parser's state
  bool ok = csv_parse(&parser, piece.data(), piece.size(), Reader::field, Reader::recordEnd,
                      &reader) == piece.size();
  if (last) {
    ok = ok && csv_fini(&parser, Reader::field, Reader::recordEnd, &reader) == 0;
  } else {
    ok = ok && parser.pstate == between && parser.quoted == 0;
  }
  csv_free(&parser);
  return ok;
}

// The ends of the pieces that text, beginning where a record may begin, is cut into: after a
// '\n' outside quotes, at least bytes bytes after the last cut. A quote opens or closes a quoted
// field (a doubled one closes it and opens it again), so that a line end inside one is passed
// over. The text's end is the last end when last, else what follows the last cut is left.
std::vector<std::size_t> pieceEnds(std::string_view text, std::size_t bytes, bool last) {
  std::vector<std::size_t> ends;
  // Whether the quotes before from leave a quoted field open.
  bool quoted = false;
  std::size_t from = 0;
  const auto passQuotesTo = [&](std::size_t to) {
    quoted ^= (std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                          text.begin() + static_cast<std::ptrdiff_t>(to), '"') &
               1) != 0;
    from = to;
  };
  for (std::size_t next = bytes; next - 1 < text.size(); next = ends.back() + bytes) {
    passQuotesTo(next - 1);
    bool cut = false;
    while (!cut) {
      const std::size_t end = text.find('\n', from);
      if (end == std::string_view::npos) break;
      passQuotesTo(end);
      from = end + 1;  // past the line end, no quote
      if (!quoted) {
        ends.push_back(end + 1);
        cut = true;
      }
    }
    if (!cut) break;
  }
  if (last && (ends.empty() || ends.back() != text.size())) ends.push_back(text.size());
  return ends;
}

// The rows of the pieces of streamByPieces handed over in order: each piece's rows kept by the
// worker that parsed it, then given to the reader's sink on the calling thread.
struct RowsInOrder {
  using Piece = std::vector<std::vector<CsvField>>;
  Reader& reader;
  void onWorker(Piece& piece, std::vector<std::vector<CsvField>>&& rows) const {
    piece = std::move(rows);
  }
  void inOrder(Piece& piece) const {
    for (std::vector<CsvField>& row : piece) reader.addRow(std::move(row));
    piece = Piece();
  }
};

// streamCsv on the current threads: the file read a round of pieces at a time, the pieces parsed
// side by side, each by a parser of its own, and their rows handed to take in order: a piece's
// take.onWorker on the thread that parsed it, then take.inOrder on the calling thread, piece
// after piece; the rows of a piece read on the calling thread go to reader's sink. A piece
// that does not read as one parser over the whole file would read it (a malformed record, a
// quote that the cut misread) sends the rest of the file, from that piece on, to one parser,
// which fails where one parser over the whole file fails.
template <typename Take>
bool streamByPieces(std::FILE* file, Reader& reader, const Take& take) {
  // Small pieces: the rows a worker makes are its heap's until the batch that holds them has
  // been added, so that every worker's heap holds its share of the rows in flight. At 64 KiB a
  // piece the benchmark's import peaked at 105 MB against one thread's 102; at 256 KiB, 133.
  const std::size_t pieceBytes = 2 * parallel::blockRows();
  const std::size_t roundBytes = pieceBytes * parallel::concurrency();
  std::string text;  // the round's text, from where a record may begin
  bool atStart = true;
  for (bool atEnd = false; !atEnd;) {
    const std::size_t held = text.size();
    text.resize(std::max(roundBytes, held + pieceBytes));
    const std::size_t got = std::fread(text.data() + held, 1, text.size() - held, file);
    text.resize(held + got);
    if (std::ferror(file) != 0) return false;
    atEnd = got == 0 || std::feof(file) != 0;
    if (atStart) {
      text.erase(0, text.size() - withoutByteOrderMark(text).size());
      atStart = false;
    }
    const std::vector<std::size_t> ends = pieceEnds(text, pieceBytes, atEnd);
    // A record longer than a round: one parser takes it.
    if (ends.empty()) return streamInOrder(file, text, false, reader);
    std::size_t begin = 0;
    std::size_t piece = 0;
    // Until the header is read, a piece at a time on this thread, its rows handed over once it
    // has read as one parser would read it.
    for (; piece < ends.size() && !reader.headerDone; ++piece) {
      Reader attempt = reader;
      attempt.sink = nullptr;
      if (!parsePiece(std::string_view(text).substr(begin, ends[piece] - begin),
                      atEnd && piece + 1 == ends.size(), attempt)) {
        return streamInOrder(file, std::string_view(text).substr(begin), false, reader);
      }
      std::vector<std::vector<CsvField>> taken = std::move(attempt.result.rows);
      attempt.result.rows.clear();
      attempt.sink = reader.sink;
      reader = std::move(attempt);
      for (std::vector<CsvField>& row : taken) reader.addRow(std::move(row));
      begin = ends[piece];
    }
    const std::size_t count = ends.size() - piece;
    std::vector<typename Take::Piece> pieces(count);
    std::vector<char> read(count, 0);
    parallel::forEach(count, [&](std::size_t k) {
      const std::size_t first = piece + k == 0 ? 0 : ends[piece + k - 1];
      Reader mine;
      mine.headerDone = true;
      mine.result.header = reader.result.header;
      read[k] = parsePiece(std::string_view(text).substr(first, ends[piece + k] - first),
                           atEnd && piece + k + 1 == ends.size(), mine);
      if (read[k]) take.onWorker(pieces[k], std::move(mine.result.rows));
    });
    for (std::size_t k = 0; k < count; ++k) {
      if (!read[k]) return streamInOrder(file, std::string_view(text).substr(begin), false, reader);
      take.inOrder(pieces[k]);
      begin = ends[piece + k];
    }
    text.erase(0, begin);
  }
  return true;
}

// Adds row, which follows the rows shape has learnt.
void learnRow(CsvShape& shape, const std::vector<CsvField>& row, bool text) {
  if (!shape.width) {
    shape.width = row.size();
    shape.guesses.assign(row.size(), TypeGuess(text));
  }
  if (row.size() != *shape.width) shape.ragged = true;
  if (shape.ragged) return;
  for (std::size_t c = 0; c < row.size(); ++c) shape.guesses[c].add(row[c]);
  ++shape.rows;
}

// Adds the rows that later has learnt, which follow those shape has.
void joinShape(CsvShape& shape, const CsvShape& later) {
  if (!later.width) return;
  if (!shape.width) {
    shape.rows = later.rows;
    shape.width = later.width;
    shape.ragged = later.ragged;
    shape.guesses = later.guesses;
    return;
  }
  shape.ragged = shape.ragged || later.ragged || *later.width != *shape.width;
  if (shape.ragged) return;
  for (std::size_t c = 0; c < shape.guesses.size(); ++c) shape.guesses[c].merge(later.guesses[c]);
  shape.rows += later.rows;
}

// The pieces of streamByPieces learnt: each piece's rows on the worker that parsed it, which
// frees them too, the pieces' shapes then joined in order on the calling thread.
struct ShapeInOrder {
  using Piece = CsvShape;
  CsvShape& shape;
  bool text;
  void onWorker(Piece& piece, std::vector<std::vector<CsvField>>&& rows) const {
    const std::vector<std::vector<CsvField>> mine = std::move(rows);
    for (const std::vector<CsvField>& row : mine) learnRow(piece, row, text);
  }
  void inOrder(const Piece& piece) const { joinShape(shape, piece); }
};

// Reads the file at path with a reader whose sink is sink: by pieces that makeTake(reader)
// takes when more than one thread is at hand, else in order. Gives the header.
template <typename MakeTake>
std::optional<std::vector<std::string>> readCsvFile(
    const std::string& path, bool header, const std::function<void(std::vector<CsvField>&&)>& sink,
    const MakeTake& makeTake) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  Reader reader;
  reader.withHeader = header;
  reader.sink = &sink;
  const bool ok = parallel::concurrency() > 1 ? streamByPieces(file, reader, makeTake(reader))
                                              : streamInOrder(file, {}, true, reader);
  std::fclose(file);
  if (!ok) return std::nullopt;
  return std::move(reader.result.header);
}

}  // namespace

std::optional<std::vector<std::string>> streamCsv(
    const std::string& path, bool header,
    const std::function<void(std::vector<CsvField>&&)>& sink) {
  return readCsvFile(path, header, sink, [](Reader& reader) { return RowsInOrder{reader}; });
}

std::optional<CsvShape> learnCsv(const std::string& path, bool header, bool text) {
  CsvShape shape;
  const std::function<void(std::vector<CsvField> &&)> sink = [&](std::vector<CsvField>&& row) {
    learnRow(shape, row, text);
  };
  std::optional<std::vector<std::string>> names = readCsvFile(path, header, sink, [&](Reader&) {
    return ShapeInOrder{shape, text};
  });
  if (!names) return std::nullopt;
  shape.header = std::move(*names);
  return shape;
}

std::vector<std::size_t> csvRecordLines(std::string_view data, bool header) {
  Reader reader;
  reader.withHeader = header;
  feed(withoutByteOrderMark(data), true, reader);
  return std::move(reader.lines);
}

namespace {

// The bytes of the UTF-8 character at text[at]; 1 for a byte that does not begin one.
std::size_t characterLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return at + length <= text.size() ? length : 1;
}

std::string nameFrom(std::string_view field, std::size_t place) {
  while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
  std::string name;
  for (std::size_t at = 0; at < field.size();) {
    const std::size_t length = characterLength(field, at);
    const std::string_view character = field.substr(at, length);
    at += length;
    // A character that can go on a name after '_' is kept; a run of others is one '_'.
    if (query::isNameIgnoringKeywords("_" + std::string(character))) {
      name.append(character);
    } else if (name.empty() || name.back() != '_') {
      name += '_';
    }
  }
  if (name.empty() || name == "_") return "c" + std::to_string(place + 1);
  if (!query::isName(name)) name.insert(0, "_");
  return name;
}

}  // namespace

std::vector<std::string> columnNames(const std::vector<std::string>& header) {
  std::vector<std::string> names;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const std::string base = nameFrom(header[c], c);
    std::string name = base;
    for (int repeat = 2; std::find(names.begin(), names.end(), name) != names.end(); ++repeat) {
      name = base + "_" + std::to_string(repeat);
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::size_t fieldColumn(std::string_view line, std::size_t field) {
  std::size_t at = 0;
  bool quoted = false;
  for (std::size_t seen = 0; at < line.size() && seen < field; ++at) {
    if (line[at] == '"') quoted = !quoted;
    if (line[at] == ',' && !quoted) ++seen;
  }
  return characterCount(line.substr(0, at)) + 1;
}

}  // namespace reldb::console
