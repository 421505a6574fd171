# One page of the documentation, written in Markdown, rendered as a standalone HTML page.
#
# The documentation uses a small part of Markdown, and this renders exactly that part:
# headings (with the ids GitHub gives them, so that links to #anchors hold), paragraphs,
# lists of "- " or "1. " items with indented continuation lines, fenced code blocks, tables
# of "|" rows, and within text code spans, links, pictures, **strong** and *emphasis*.
# Anything else stays as the text it is. Every character of the source that HTML gives a
# meaning to is escaped wherever it lands (text, code, attribute values), and the page is
# well-formed XML as well as HTML, so that any XML parser can check it.
#
# The page is installed on its own: links to other pages of the documentation (relative
# links) keep their text but lose the link, except those into folders given with --keep,
# which are installed beside the page (its pictures).
#
# Usage: python3 html_page.py SOURCE.md OUTPUT.html [--keep FOLDER/]...
import argparse
import html
import re
import sys

STYLE = """body { font-family: sans-serif; line-height: 1.45; margin: 0 auto; max-width: 60em;
  padding: 0 1em 2em; color: #1f2328; }
code, pre { font-family: monospace; background: #f3f4f6; }
pre { padding: 0.6em; overflow-x: auto; }
table { border-collapse: collapse; }
th, td { border: 1px solid #d0d7de; padding: 0.25em 0.5em; vertical-align: top; }
img { max-width: 100%; }"""

ITEM = re.compile(r"^([-*]|\d+\.) +(.*)$")
FENCE = "```"
HEADING = re.compile(r"^(#{1,6}) +(.*?) *#*$")
TABLE_RULE = re.compile(r"^\|? *:?-+:? *(\| *:?-+:? *)*\|? *$")
# One inline piece: a code span, a picture, or a link (whose text may hold code spans and
# one level of brackets).
PIECE = re.compile(
    r"(?P<code>(?P<ticks>`+)(?P<code_text>.+?)(?<!`)(?P=ticks)(?!`))"
    r"|(?P<image>!\[(?P<alt>(?:[^\[\]]|\[[^\[\]]*\])*)\]\((?P<src>[^()\s]+)\))"
    r"|(?P<link>\[(?P<text>(?:`[^`]*`|[^\[\]`]|\[[^\[\]]*\])+)\]\((?P<href>[^()\s]+)\))")
STRONG = re.compile(r"\*\*(\S(?:.*?\S)?)\*\*")
EMPHASIS = re.compile(r"(?<![*\w])\*(\S(?:.*?\S)?)\*(?![*\w])")
ABSOLUTE_URL = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def escape(text):
    """Text as HTML text or as an attribute value in double quotes."""
    return html.escape(text, quote=True).replace("&#x27;", "'")


def plain_text(markdown):
    """What a reader sees of inline Markdown: links and pictures as their text, no marks."""
    text = PIECE.sub(lambda m: m.group("code_text") or m.group("alt") or m.group("text") or "",
                     markdown)
    return text.replace("**", "").replace("*", "").replace("`", "")


def github_id(heading):
    """The id GitHub gives a heading: lower case, blanks as hyphens, other marks dropped."""
    text = plain_text(heading).strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


class Page:
    def __init__(self, keep):
        self.keep = tuple(keep)
        self.ids = {}

    def unique_id(self, heading):
        base = github_id(heading)
        count = self.ids.get(base, 0)
        self.ids[base] = count + 1
        return base if count == 0 else f"{base}-{count}"

    def kept(self, target):
        return target.startswith("#") or ABSOLUTE_URL.match(target) or \
            target.startswith(self.keep)

    def inline(self, text):
        out, at = [], 0
        for match in PIECE.finditer(text):
            out.append(self.marks(text[at:match.start()]))
            out.append(self.piece(match))
            at = match.end()
        out.append(self.marks(text[at:]))
        return "".join(out)

    def marks(self, text):
        text = escape(text)
        text = STRONG.sub(r"<strong>\1</strong>", text)
        return EMPHASIS.sub(r"<em>\1</em>", text)

    def piece(self, match):
        if match.group("code"):
            return f"<code>{escape(match.group('code_text').strip())}</code>"
        if match.group("image"):
            src, alt = match.group("src"), plain_text(match.group("alt"))
            if not self.kept(src):
                return self.marks(alt)
            return f'<img src="{escape(src)}" alt="{escape(alt)}" />'
        text, href = self.inline(match.group("text")), match.group("href")
        if not self.kept(href):
            return text
        return f'<a href="{escape(href)}">{text}</a>'

    def render(self, source):
        lines = source.split("\n")
        out, at = [], 0
        while at < len(lines):
            line = lines[at]
            if not line.strip():
                at += 1
            elif line.startswith(FENCE):
                at = self.code_block(lines, at, out)
            elif HEADING.match(line):
                level, text = HEADING.match(line).groups()
                out.append(f'<h{len(level)} id="{escape(self.unique_id(text))}">'
                           f"{self.inline(text)}</h{len(level)}>")
                at += 1
            elif line.startswith("|") and at + 1 < len(lines) and \
                    TABLE_RULE.match(lines[at + 1]):
                at = self.table(lines, at, out)
            elif ITEM.match(line):
                at = self.item_list(lines, at, out)
            else:
                at = self.paragraph(lines, at, out)
        return "\n".join(out)

    def code_block(self, lines, at, out):
        end = at + 1
        while end < len(lines) and not lines[end].startswith(FENCE):
            end += 1
        code = "\n".join(lines[at + 1:end])
        out.append(f"<pre><code>{escape(code)}</code></pre>")
        return end + 1

    @staticmethod
    def cells(row):
        row = row.strip()
        row = row[1:] if row.startswith("|") else row
        row = row[:-1] if row.endswith("|") else row
        return [cell.strip() for cell in row.split("|")]

    def table(self, lines, at, out):
        out.append("<table>")
        head = self.cells(lines[at])
        out.append("<thead><tr>" + "".join(f"<th>{self.inline(c)}</th>" for c in head) +
                   "</tr></thead>")
        out.append("<tbody>")
        at += 2
        while at < len(lines) and lines[at].startswith("|"):
            cells = self.cells(lines[at])
            out.append("<tr>" + "".join(f"<td>{self.inline(c)}</td>" for c in cells) + "</tr>")
            at += 1
        out.append("</tbody></table>")
        return at

    def starts_block(self, line):
        return line.startswith((FENCE, "|")) or HEADING.match(line) or ITEM.match(line)

    def item_list(self, lines, at, out):
        ordered = ITEM.match(lines[at]).group(1)[0].isdigit()
        items = []
        while at < len(lines):
            match = ITEM.match(lines[at])
            if match is None or match.group(1)[0].isdigit() != ordered:
                break
            text = [match.group(2)]
            at += 1
            while at < len(lines) and lines[at].startswith(" ") and lines[at].strip():
                text.append(lines[at].strip())
                at += 1
            items.append(" ".join(text))
            # A blank line between items keeps the list going.
            if at + 1 < len(lines) and not lines[at].strip() and ITEM.match(lines[at + 1]):
                at += 1
        tag = "ol" if ordered else "ul"
        out.append(f"<{tag}>")
        out.extend(f"<li>{self.inline(item)}</li>" for item in items)
        out.append(f"</{tag}>")
        return at

    def paragraph(self, lines, at, out):
        text = [lines[at].strip()]
        at += 1
        while at < len(lines) and lines[at].strip() and not self.starts_block(lines[at]):
            text.append(lines[at].strip())
            at += 1
        out.append(f"<p>{self.inline(' '.join(text))}</p>")
        return at


def title_of(source):
    for line in source.split("\n"):
        match = HEADING.match(line)
        if match and len(match.group(1)) == 1:
            return plain_text(match.group(2))
    return "Documentation"


def html_page(source, keep=()):
    """The whole HTML page of the Markdown text `source`."""
    body = Page(keep).render(source)
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8" />\n'
            f'<meta name="viewport" content="width=device-width, initial-scale=1" />\n'
            f"<title>{escape(title_of(source))}</title>\n<style>\n{STYLE}\n</style>\n"
            f"</head>\n<body>\n{body}\n</body>\n</html>\n")


def main(argv):
    parser = argparse.ArgumentParser(description="Renders a Markdown page as an HTML page.")
    parser.add_argument("source")
    parser.add_argument("output")
    parser.add_argument("--keep", action="append", default=[],
                        help="a folder of relative links and pictures installed beside it")
    args = parser.parse_args(argv)
    with open(args.source, encoding="utf-8") as source:
        page = html_page(source.read(), args.keep)
    with open(args.output, "w", encoding="utf-8") as output:
        output.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
