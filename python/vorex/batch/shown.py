"""Text as the batch's messages show it."""


def shown(text):
    """Text of the manifest (or of a name) as a message may show it: a
    character that does not print (a zero byte, a line break, an escape) is
    written as Python writes it in a string, so no message is cut or spread
    over lines, and no terminal is sent a control sequence."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in str(text))
