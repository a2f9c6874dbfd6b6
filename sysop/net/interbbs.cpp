// sysop/net/interbbs.cpp -- InterBBS one-liners read into wall lines, and
// this wall's posts written as them.
#include "sysop/net/interbbs.h"

#include <algorithm>

namespace Sysop::Net {

namespace {

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names and subjects as tossers and readers compare them: letter case and
// the blanks a fixed-width field was padded with do not count.
bool sameWords(std::string_view given, std::string_view wanted) {
    while (!given.empty() && given.back() == ' ') given.remove_suffix(1);
    return given.size() == wanted.size() &&
           std::equal(given.begin(), given.end(), wanted.begin(), [](char a, char b) { return lowerCase(a) == lowerCase(b); });
}

// The value of a body line "Key: value" (the key in any letter case); false
// for a line with another key.
bool fieldValue(std::string_view line, std::string_view key, std::string_view& value) {
    if (line.size() < key.size() || !sameWords(line.substr(0, key.size()), key)) return false;
    value = line.substr(key.size());
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// An Author or Source line's value as a name: decoded, cleaned, without
// colour codes or the blanks around it.
std::string nameFrom(std::string_view value, std::string_view chrs, std::vector<std::string>& notes) {
    return std::string(trimmed(withoutPipeCodes(cleanedText(value, chrs, notes))));
}

// The first line of the body with that key, as a name; empty when there is
// none.
std::string firstName(const MessageText& text, std::string_view key, std::vector<std::string>& notes) {
    std::string_view value;
    for (const std::string& line : text.body)
        if (fieldValue(line, key, value)) return nameFrom(value, text.chrs, notes);
    return "";
}

void addOnce(std::vector<std::string>& notes, const std::string& note) {
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
}

}  // namespace

PostForm classifyPost(std::string_view to, std::string_view subject, const MessageText& text) {
    if (sameWords(to, kInterBbsTo) && sameWords(subject, kInterBbsSubject)) {
        std::vector<std::string> unused;
        if (firstName(text, "Author:", unused).empty() || firstName(text, "Source:", unused).empty()) return PostForm::Other;
        return text.hasWallStamp ? PostForm::Ours : PostForm::InterBbs;
    }
    if (sameWords(to, kPreviousTo) && sameWords(subject, kPreviousSubject)) return PostForm::Previous;
    return PostForm::Other;
}

WallPost readPost(PostForm form, std::string_view from, const MessageText& text) {
    WallPost post;
    std::vector<std::string> notes;
    if (form == PostForm::Previous) {
        post.writer = std::string(from);
        const std::string line = wallLineFrom(text.body, text.chrs, notes);
        if (!line.empty()) post.lines.push_back(line);
    } else if (form == PostForm::InterBbs || form == PostForm::Ours) {
        post.writer = firstName(text, "Author:", notes);
        post.source = firstName(text, "Source:", notes);
        std::string_view value;
        for (const std::string& line : text.body) {
            if (!fieldValue(line, "Oneliner:", value)) continue;
            // One blank parts the key from the text; any more are the
            // writer's, as on a line posted here.
            if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            std::string clean = cleanedText(value, text.chrs, notes);
            if (form == PostForm::InterBbs) clean = withoutPipeCodes(clean);
            for (std::string& wrapped : wrapWallText(clean)) post.lines.push_back(std::move(wrapped));
        }
    }
    for (const std::string& note : notes) addOnce(post.notes, note);
    return post;
}

std::string withoutPipeCodes(std::string_view text) {
    // Each code is taken off the end of what is kept as soon as it is
    // complete, so one that the removal of another brings together goes
    // as well, in one pass.
    std::string kept;
    for (char c : text) {
        kept += c;
        const size_t n = kept.size();
        if (n >= 3 && kept[n - 3] == '|' && kept[n - 2] >= '0' && kept[n - 2] <= '2' && kept[n - 1] >= '0' &&
            kept[n - 1] <= '9' && (kept[n - 2] - '0') * 10 + (kept[n - 1] - '0') <= 23)
            kept.resize(n - 3);
    }
    return kept;
}

std::vector<std::string> wrapWallText(std::string_view text) {
    std::vector<std::string> lines;
    if (blank(text)) return lines;
    if (text.size() <= kWallLineWidth) {
        lines.emplace_back(text);
        return lines;
    }
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    while (!text.empty()) {
        if (text.size() <= kWallLineWidth) {
            lines.emplace_back(text);
            break;
        }
        // The last blank within a line's width and the one after it: a word
        // that ends exactly at the edge still fits.
        const size_t space = text.substr(0, kWallLineWidth + 1).rfind(' ');
        size_t end = space, next = space + 1;
        if (space == std::string_view::npos || blank(text.substr(0, space))) end = next = kWallLineWidth;
        std::string_view piece = text.substr(0, end);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        // Blanks before the first word that fill a line are no line.
        if (!piece.empty()) lines.emplace_back(piece);
        text.remove_prefix(next);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    return lines;
}

std::string interBbsBody(std::string_view author, std::string_view source, std::string_view line) {
    std::string body = "Author: ";
    body += author;
    body += "\rSource: ";
    body += source;
    body += "\rOneliner: ";
    body += line;
    return body;
}

}  // namespace Sysop::Net
