"""Every link of README.md and docs/*.md leads somewhere: a relative target names a file or
folder of the repository, and an anchor names a heading of its page as GitHub makes it
(lower case, punctuation dropped, spaces as hyphens, a repeated heading numbered). Links to
other sites are not followed (no network). The checker is first held to small pages made
here, so that a checker that passes everything fails."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_LINK = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\".*\")?\s*$")
CODE_SPAN = re.compile(r"(`+).*?\1")


def prose_lines(text):
    """The lines outside fenced code, with their numbers, code spans blanked."""
    inside = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield number, CODE_SPAN.sub("", line)


def slug(heading):
    """GitHub's anchor for a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link counts by its text
    text = text.replace("`", "").replace("*", "")
    text = re.sub(r"[^\w\- ]", "", text.strip().lower())
    return text.replace(" ", "-")


def anchors(text):
    seen = {}
    found = set()
    inside = False
    for line in text.split("\n"):
        if FENCE.match(line):
            inside = not inside
            continue
        match = None if inside else HEADING.match(line)
        if match:
            base = slug(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def links(text):
    for number, line in prose_lines(text):
        for match in INLINE_LINK.finditer(line):
            yield number, match.group(1)
        match = REFERENCE_LINK.match(line)
        if match:
            yield number, match.group(1)


def broken_links(page, root):
    """(line, target, why) for each link of page that leads nowhere."""
    problems = []
    for number, target in links(page.read_text(encoding="utf-8")):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
            continue  # another site, or mail: not followed
        path, _, anchor = target.partition("#")
        destination = (page.parent / path).resolve() if path else page
        if path and not destination.exists():
            problems.append((number, target, "no such file"))
            continue
        try:
            destination.relative_to(root.resolve())
        except ValueError:
            problems.append((number, target, "outside the repository"))
            continue
        if anchor:
            if destination.suffix.lower() != ".md":
                problems.append((number, target, "an anchor into a page that is not markdown"))
            elif anchor not in anchors(destination.read_text(encoding="utf-8")):
                problems.append((number, target, "no such heading"))
    return problems


CHECKER_CASES = [
    # (what, page's text, broken targets)
    ("a file that exists", "see [b](b.md) and ![p](pic.png)", []),
    ("a file that does not", "see [c](c.md)", ["c.md"]),
    ("a folder", "see [d](sub/)", []),
    ("an anchor of the page itself", "# Top\n\n## Two words, here\n\n[x](#two-words-here)", []),
    ("an anchor of another page", "[x](b.md#the-bs-heading)", []),
    ("an anchor that is no heading", "[x](b.md#nowhere)", ["b.md#nowhere"]),
    ("an anchor written as the text, not the slug", "[x](b.md#The-Bs-heading)", ["b.md#The-Bs-heading"]),
    ("a heading inside fenced code makes no anchor", "```\n# Fenced\n```\n[x](#fenced)", ["#fenced"]),
    ("a repeated heading is numbered", "# Same\n\n# Same\n\n[x](#same-1) [y](#same-2)", ["#same-2"]),
    ("a link inside fenced code is not one", "```\n[x](gone.md)\n```", []),
    ("a link inside a code span is not one", "`[x](gone.md)`", []),
    ("another site is not followed", "[x](https://example.org/gone.md#x)", []),
    ("a reference link", "[x]: gone.md", ["gone.md"]),
    ("a target outside the repository", "[x](../../outside.md)", ["../../outside.md"]),
    ("an anchor into a picture", "[x](pic.png#top)", ["pic.png#top"]),
]


@pytest.mark.parametrize("what, text, broken", CHECKER_CASES, ids=[c[0] for c in CHECKER_CASES])
def test_the_checker_finds_what_is_broken_and_only_that(tmp_path, what, text, broken):
    root = tmp_path / "repo"
    (root / "sub").mkdir(parents=True)
    (root / "b.md").write_text("# B\n\n## The B's heading\n")
    (root / "pic.png").write_bytes(b"")
    page = root / "page.md"
    page.write_text(text)
    assert [target for _, target, _ in broken_links(page, root)] == broken


SLUG_CASES = [
    ("Measuring a map: vorex_eval", "measuring-a-map-vorex_eval"),
    ("What the tool refuses, and why", "what-the-tool-refuses-and-why"),
    ("The bounds term's settings", "the-bounds-terms-settings"),
    ("Benchmark: the tool beside the semi-global matcher", "benchmark-the-tool-beside-the-semi-global-matcher"),
    ("The `--colour` option", "the---colour-option"),
    ("Depth and points", "depth-and-points"),
]


@pytest.mark.parametrize("heading, expected", SLUG_CASES)
def test_slugs_are_githubs(heading, expected):
    assert slug(heading) == expected


PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))


@pytest.mark.parametrize("page", PAGES, ids=[str(p.relative_to(ROOT)) for p in PAGES])
def test_every_link_resolves(page):
    assert broken_links(page, ROOT) == []


def test_the_readme_leads_to_every_page_of_docs():
    linked = {(ROOT / target.partition("#")[0]).resolve()
              for _, target in links((ROOT / "README.md").read_text(encoding="utf-8"))}
    assert [p.name for p in PAGES[1:] if p.resolve() not in linked] == []
