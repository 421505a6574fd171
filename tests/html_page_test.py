# The HTML rendering of the documentation: each construct's HTML with hostile text in every
# place, and the built user's guide well-formed, its links and pictures all there.
#
# Usage: python3 html_page_test.py [BUILT_PAGE DOCS_FOLDER]  (without them, only the cases)
import os
import re
import sys
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
import html_page  # noqa: E402

BUILT = sys.argv[1:3]


def render(markdown, keep=("screenshots/",)):
    return html_page.Page(keep).render(markdown)


class Constructs(unittest.TestCase):
    CASES = [
        ("text with markup characters",
         "Text <script>alert(1)</script> & \"quoted\" 'single'",
         "<p>Text &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;quoted&quot; 'single'</p>"),
        ("a paragraph's lines joined",
         "one\ntwo", "<p>one two</p>"),
        ("a code span keeps marks and escapes",
         "see `a<b> **c** [d](e.md)` here",
         "<p>see <code>a&lt;b&gt; **c** [d](e.md)</code> here</p>"),
        ("strong and emphasis, not a lone star",
         "**View > Bus** and *Help*, 2 * 3 * 4",
         "<p><strong>View &gt; Bus</strong> and <em>Help</em>, 2 * 3 * 4</p>"),
        ("a web link, its address escaped",
         '[site](https://example.org/?a=1&b="2")',
         '<p><a href="https://example.org/?a=1&amp;b=&quot;2&quot;">site</a></p>'),
        ("a link within the page, with code in its text",
         "[the `log`](#the-log)", '<p><a href="#the-log">the <code>log</code></a></p>'),
        ("a link to another page keeps only its text",
         "see [Installing](installing.md#debian) and [db](../signals/x.dbc)",
         "<p>see Installing and db</p>"),
        ("a picture beside the page, its alt text escaped",
         '![a "bus" <field> [rpm]](screenshots/a.png)',
         '<p><img src="screenshots/a.png" alt="a &quot;bus&quot; &lt;field&gt; [rpm]" /></p>'),
        ("a picture that is not installed shows its alt text",
         "![the window](../other/a.png)", "<p>the window</p>"),
        ("headings get GitHub's ids, a second one numbered",
         "# A <b> & `c.d`\n## Part\n## Part",
         '<h1 id="a-b--cd">A &lt;b&gt; &amp; <code>c.d</code></h1>\n'
         '<h2 id="part">Part</h2>\n<h2 id="part-1">Part</h2>'),
        ("a list with continuation lines and a blank line between items",
         "- one\n  more\n\n- two <x>\nafter",
         "<ul>\n<li>one more</li>\n<li>two &lt;x&gt;</li>\n</ul>\n<p>after</p>"),
        ("an ordered list",
         "1. first\n2. **second**", "<ol>\n<li>first</li>\n<li><strong>second</strong></li>\n</ol>"),
        ("a table with marks in its cells",
         "| A | B |\n|---|---|\n| `<x>` | a & b |",
         "<table>\n<thead><tr><th>A</th><th>B</th></tr></thead>\n<tbody>\n"
         "<tr><td><code>&lt;x&gt;</code></td><td>a &amp; b</td></tr>\n</tbody></table>"),
        ("a code block as it stands, escaped",
         "```sh\nx <y> && **z** # [a](b.md)\n```",
         "<pre><code>x &lt;y&gt; &amp;&amp; **z** # [a](b.md)</code></pre>"),
    ]

    def test_each_construct(self):
        for what, markdown, expected in self.CASES:
            with self.subTest(what):
                self.assertEqual(render(markdown), expected)

    def test_the_page_is_well_formed_with_its_title(self):
        page = html_page.html_page("# Using <it> & more\n\ntext `<code>`\n")
        root = ElementTree.fromstring(page)
        self.assertEqual(root.find("head/title").text, "Using <it> & more")
        self.assertEqual(root.find("body/p/code").text, "<code>")


@unittest.skipUnless(BUILT, "no built page given")
class BuiltUserGuide(unittest.TestCase):
    def setUp(self):
        page, self.docs = BUILT
        with open(page, encoding="utf-8") as built:
            self.root = ElementTree.fromstring(built.read())
        with open(os.path.join(self.docs, "user-guide.md"), encoding="utf-8") as source:
            self.source = source.read()

    def test_every_heading_has_its_id_and_every_anchor_a_target(self):
        ids = {element.get("id") for element in self.root.iter() if element.get("id")}
        headings = re.findall(r"^#+ +(.*)$", self.source, flags=re.M)
        self.assertEqual(len(ids), len(headings))
        anchors = [a.get("href") for a in self.root.iter("a") if a.get("href").startswith("#")]
        self.assertTrue(anchors)
        for anchor in anchors:
            self.assertIn(anchor[1:], ids)

    def test_every_picture_and_kept_link_is_installed_beside_it(self):
        targets = [img.get("src") for img in self.root.iter("img")]
        targets += [a.get("href") for a in self.root.iter("a")
                    if not a.get("href").startswith(("#", "http"))]
        self.assertTrue(targets)
        for target in targets:
            self.assertTrue(target.startswith("screenshots/"), target)
            self.assertTrue(os.path.isfile(os.path.join(self.docs, target)), target)

    def test_no_markup_is_left_in_the_text(self):
        for element in self.root.iter():
            if element.tag in ("code", "style"):
                continue
            for text in (element.text, element.tail):
                if text:
                    self.assertNotRegex(text, r"\]\(|\*\*|`")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
