/*
 * Loads the whole file once into a text buffer and indexes it as byte offsets, so reads are
 * lookups and writes edit the text in place, keeping every untouched line, comment and line
 * ending. IndexFrom scans lines through ParseLine and records each section header or key line as
 * an entry. FSections maps a lower-case section name to its last indexed entry, and FKeys maps
 * section plus key to the key's entry. Each write then replaces a key line, inserts after the
 * section's last entry, or appends a new section, and afterwards shifts later offsets or indexes
 * the text again. UpdateFile writes the buffer back only when it was modified and the file did not
 * fail to read.
 */
#include "foundation/inifile.h"

#include <cerrno>

#include "platform/files/filecontent.h"
#include "platform/files/findfile.h"

namespace {

bool IsBlank(char c)
{
    // Space and every control character count as blank, "\r" among them, so the "\r" of a CRLF
    // line is trimmed off names and values; bytes above 127 are not blank.
    return static_cast<unsigned char>(c) <= ' ';
}

char LowerAscii(char c)
{
    // Only ASCII letters fold, so other bytes, UTF-8 included, must match exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Names match without regard to case: the index holds them in lower case.
std::string LowerName(std::string_view name)
{
    std::string result(name);
    for (char& c : result)
        c = LowerAscii(c);
    return result;
}

// Key of the key index: section and key name, split by a character no name can hold.
std::string KeyIndexName(const std::string& lowerSection, std::string_view ident)
{
    // Example: section "net" with key "Host" is indexed as "net\nhost".
    return lowerSection + '\n' + LowerName(ident);
}

// Moves start and end inward past blanks and control characters.
void TrimRange(const std::string& text, size_t& start, size_t& end)
{
    while (start < end && IsBlank(text[start]))
        ++start;
    while (end > start && IsBlank(text[end - 1]))
        --end;
}

// A written name or value holding CR or LF would start a new line and add entries, so each of
// those characters becomes a space.
std::string OneLine(const std::string& value)
{
    std::string result = value;
    for (char& c : result) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return result;
}

}  // namespace

TCustomIniFile::TCustomIniFile(const std::string& fileName) : FFileName(fileName)
{
    // A file that cannot be read reads as missing: every key reads as its default. Unless it
    // is missing indeed, it is never written: the new text would hold only the written keys.
    if (!ferrix::ReadFileContent(ferrix::LocalPath(fileName), FContent)) {
        // errno is taken at once, before any later call can change it.
        const int code = errno;
        // A missing file counts as no error, so it can still be created on write; any other error
        // code makes UpdateFile refuse.
        FReadError = code == ENOENT ? 0 : code;
        FContent.clear();
    }
    Reindex();
}

void TCustomIniFile::Reindex()
{
    FEntries.clear();
    FSections.clear();
    FKeys.clear();
    IndexFrom(0);
}

void TCustomIniFile::IndexFrom(size_t from)
{
    std::string currentSection;
    bool firstOfItsName = false;  // keys of a later section of the same name are never read
    size_t start = from;
    // A line runs from start up to its "\n"; the last line may lack one and then ends at the
    // buffer's end, and start = end + 1 then ends the loop.
    while (start < FContent.size()) {
        size_t end = FContent.find('\n', start);
        if (end == std::string::npos)
            end = FContent.size();
        TEntry entry;
        if (ParseLine(start, end, entry)) {
            const size_t index = FEntries.size();
            FEntries.push_back(entry);
            if (entry.IsSection) {
                currentSection = LowerName(NameOf(entry));
                // emplace keeps the first header of a name; FSections is then moved to each of
                // that section's keys, so it ends on the section's last key, where InsertKeyLine
                // adds new keys. Of duplicate keys, the first one is kept.
                firstOfItsName = FSections.emplace(currentSection, index).second;
            } else if (firstOfItsName) {
                FKeys.emplace(KeyIndexName(currentSection, NameOf(entry)), index);
                FSections[currentSection] = index;
            }
        }
        start = end + 1;
    }
}

bool TCustomIniFile::ParseLine(size_t start, size_t end, TEntry& entry) const
{
    size_t first = start;
    size_t last = end;
    TrimRange(FContent, first, last);
    // Blank lines make no entry.
    if (first == last)
        return false;
    entry = TEntry{};
    entry.LineStart = start;
    entry.LineEnd = end;
    const std::string_view text = std::string_view(FContent).substr(first, last - first);
    const char lead = text.front();
    if (lead == '[') {
        // The name runs up to the first "]" and anything after it is ignored: "[net] x" is section
        // "net"; a "[" with no "]" is skipped.
        const size_t found = text.find(']');
        if (found == std::string_view::npos)
            return false;
        entry.IsSection = true;
        entry.NameStart = first + 1;
        entry.NameEnd = first + found;
    } else {
        if (lead == ';' || lead == '#')
            return false;
        // The name runs up to the first "=": "a = b=c" gives name "a" and value "b=c"; a line
        // without "=" is skipped.
        const size_t found = text.find('=');
        if (found == std::string_view::npos)
            return false;
        entry.NameStart = first;
        entry.NameEnd = first + found;
        entry.ValueStart = first + found + 1;
        entry.ValueEnd = last;
        TrimRange(FContent, entry.ValueStart, entry.ValueEnd);
    }
    TrimRange(FContent, entry.NameStart, entry.NameEnd);
    // A key with an empty name is dropped, while "[]" still counts as a section.
    return entry.IsSection || entry.NameStart != entry.NameEnd;
}

void TCustomIniFile::ShiftEntries(size_t from, std::ptrdiff_t delta)
{
    for (TEntry& entry : FEntries) {
        // Entries on earlier lines keep their offsets; only lines at or after from move.
        if (entry.LineStart < from)
            continue;
        entry.LineStart += delta;
        entry.LineEnd += delta;
        entry.NameStart += delta;
        entry.NameEnd += delta;
        entry.ValueStart += delta;
        entry.ValueEnd += delta;
    }
}

std::string_view TCustomIniFile::NameOf(const TEntry& entry) const
{
    return std::string_view(FContent).substr(entry.NameStart, entry.NameEnd - entry.NameStart);
}

size_t TCustomIniFile::FindSection(const std::string& section) const
{
    const auto found = FSections.find(LowerName(section));
    return found == FSections.end() ? NotFound : found->second;
}

size_t TCustomIniFile::FindKey(const std::string& section, const std::string& ident) const
{
    const auto found = FKeys.find(KeyIndexName(LowerName(section), ident));
    return found == FKeys.end() ? NotFound : found->second;
}

std::string TCustomIniFile::ReadString(const std::string& section, const std::string& ident,
                                       const std::string& defaultValue) const
{
    const size_t key = FindKey(section, ident);
    if (key == NotFound)
        return defaultValue;
    const TEntry& entry = FEntries[key];
    return FContent.substr(entry.ValueStart, entry.ValueEnd - entry.ValueStart);
}

int TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const
{
    return StrToIntDef(ReadString(section, ident, ""), defaultValue);
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const
{
    // The default goes in as 1 or 0, so a missing key comes back as defaultValue; any nonzero
    // number reads true.
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

std::string TCustomIniFile::LineBreak() const
{
    // Only the first line decides the break style; an empty file or one without any "\n" gets
    // "\n".
    const size_t newline = FContent.find('\n');
    if (newline != std::string::npos && newline > 0 && FContent[newline - 1] == '\r')
        return "\r\n";
    return "\n";
}

void TCustomIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    // Only ident and value are flattened here; the section is flattened only when a new header is
    // written.
    const std::string line = OneLine(ident) + "=" + OneLine(value);
    if (const size_t key = FindKey(section, ident); key != NotFound)
        ReplaceKeyLine(key, line);
    else if (const size_t lastEntry = FindSection(section); lastEntry != NotFound)
        InsertKeyLine(lastEntry, LowerName(section), line);
    else
        AppendSection(OneLine(section), line);
    FModified = true;
    Changed();
}

// The index follows each change as it is made; a name that does not read back as written
// (such as one holding "=" or "]") has the whole text indexed again instead.
void TCustomIniFile::ReplaceKeyLine(size_t key, const std::string& line)
{
    const size_t start = FEntries[key].LineStart;
    size_t end = FEntries[key].LineEnd;
    // The "\r" stays in place, so a CRLF line keeps its ending.
    if (end > start && FContent[end - 1] == '\r')
        --end;
    const std::string oldName = LowerName(NameOf(FEntries[key]));
    // Example: "a=1" becomes "a=100", so delta is 5 - 3 = 2.
    const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(line.size()) - static_cast<std::ptrdiff_t>(end - start);
    FContent.replace(start, end - start, line);
    // Using start + 1 leaves this entry unshifted, since it is parsed again below, which is why
    // its LineEnd needs + delta there.
    ShiftEntries(start + 1, delta);
    TEntry parsed;
    // Names are compared in lower case, so writing "HOST" over "host" keeps the entry; an ident
    // holding "=" parses to another name and sends the whole text to be indexed again.
    if (!ParseLine(start, FEntries[key].LineEnd + delta, parsed) || parsed.IsSection || LowerName(NameOf(parsed)) != oldName) {
        Reindex();
        return;
    }
    FEntries[key] = parsed;
}

void TCustomIniFile::EndLastLine()
{
    const size_t end = FContent.size();
    FContent += LineBreak();
    for (TEntry& entry : FEntries) {
        if (entry.LineEnd == end)
            entry.LineEnd = FContent.size() - 1;
    }
}

void TCustomIniFile::InsertKeyLine(size_t lastEntry, const std::string& lowerSection, const std::string& line)
{
    // Right after the section's last key (or its header).
    if (FEntries[lastEntry].LineEnd == FContent.size())
        EndLastLine();
    const std::string lineBreak = LineBreak();
    const size_t at = FEntries[lastEntry].LineEnd + 1;
    FContent.insert(at, line + lineBreak);
    ShiftEntries(at, static_cast<std::ptrdiff_t>(line.size() + lineBreak.size()));
    // The line ends where its "\n" stands, as for the lines that were read.
    TEntry parsed;
    if (!ParseLine(at, at + line.size() + lineBreak.size() - 1, parsed) || parsed.IsSection) {
        Reindex();
        return;
    }
    const size_t index = FEntries.size();
    FEntries.push_back(parsed);
    FKeys.emplace(KeyIndexName(lowerSection, NameOf(parsed)), index);
    // The new key becomes the section's last entry, so later inserts follow it and keep the order
    // in which keys were written.
    FSections[lowerSection] = index;
}

void TCustomIniFile::AppendSection(const std::string& section, const std::string& line)
{
    // At the end of the file, after a blank line.
    if (!FContent.empty() && FContent.back() != '\n')
        EndLastLine();
    const std::string lineBreak = LineBreak();
    const size_t from = FContent.size();
    // Leaves a blank line before the new header unless the file is empty.
    if (!FContent.empty())
        FContent += lineBreak;
    FContent += "[" + section + "]" + lineBreak + line + lineBreak;
    // Only the appended text is scanned; offsets before it stay valid.
    IndexFrom(from);
    // A section name holding "]" does not read back as written, so the whole text is indexed
    // again.
    if (FindSection(section) == NotFound)
        Reindex();
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident, int value)
{
    WriteString(section, ident, std::to_string(value));
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

void TCustomIniFile::UpdateFile()
{
    if (!FModified)
        return;
    // A read-only file refuses writes, as it did when files were written in place.
    const std::string path = ferrix::LocalPath(FFileName);
    const int attributes = GetFileAttributes(path);
    // A file that failed to read for any reason but absence is never overwritten; when its
    // attributes cannot be read, only the read-only check is skipped.
    if (FReadError != 0 || (attributes != -1 && (attributes & faReadOnly) != 0) ||
        !ferrix::ReplaceFileContent(path, FContent.data(), FContent.size()))
        throw EIniFileException(Format("Unable to write to %s", FFileName.c_str()));
    // Cleared only after a successful write, so a failed UpdateFile can be retried.
    FModified = false;
}
