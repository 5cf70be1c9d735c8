"""Field values for the codec tables, for tests that move records through both sides."""

from hostlink_tools.codecs import BYTES, I32, LIST, TEXT, U8, U16, VAR

TEXT_BYTES = bytes(range(1, 256))


def sample(fields, rng, style):
    """Values for a field table: "empty", "full" (every slot and list at its limit) or "mixed"."""
    values = {}
    for f in fields:
        if f.kind == LIST:
            count = {"empty": 0, "full": 36}.get(style, rng.randrange(37))
            values[f.name] = [sample(f.entry, rng, style) for _ in range(count)]
        elif f.kind in (TEXT, BYTES, U8, U16, I32, VAR):
            items = [_one(f, rng, style) for _ in range(f.repeat)]
            values[f.name] = items if f.repeat > 1 else items[0]
    return values


def _one(f, rng, style):
    if f.kind in (U8, U16, I32):
        low, high = {U8: (0, 255), U16: (0, 65535), I32: (-2**31, 2**31 - 1)}[f.kind]
        return {"empty": 0, "full": high}.get(style, rng.randint(low, high))
    if f.kind == VAR:
        n = {"empty": 0, "full": 200}.get(style, rng.randrange(300))
        return bytes(rng.randrange(256) for _ in range(n))
    n = {"empty": 0, "full": f.width}.get(style, rng.randrange(f.width + 1))
    if f.kind == TEXT:
        return bytes(rng.choice(TEXT_BYTES) for _ in range(n))
    return bytes(rng.randrange(256) for _ in range(f.width))
