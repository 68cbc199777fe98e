#!/usr/bin/env python3
"""Writes seed inputs for fuzz_script: the scripts the scenario tests run and
the demo's SETLOAD.DAT.

usage: script_seeds.py OUT_DIR SOURCE_DIR [DICT_FILE]

A script is a run of adjacent C++ string literals (plain or raw) that holds a
statement (an '@' word) and a line feed; a key script is a literal holding a
braced key name. Each script is written alone and once more followed by a NUL
and one of the key scripts, the target's input format. DICT_FILE, when given, becomes a libFuzzer
dictionary of the statement and function words the script sources name.
"""
import hashlib
import pathlib
import re
import sys

ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '0': '\0', '\\': '\\', '"': '"', "'": "'",
           'a': '\a', 'b': '\b', 'f': '\f', 'v': '\v', '?': '?'}


def literals(text):
    """Yields (start, end, value) for each string literal outside comments."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            i = text.find('\n', i)
            i = n if i < 0 else i
        elif text.startswith('/*', i):
            i = text.find('*/', i + 2)
            i = n if i < 0 else i + 2
        elif c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == '\\' else 1
            i = j + 1
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            open_paren = text.find('(', i + 2)
            delim = text[i + 2:open_paren]
            close = text.find(')' + delim + '"', open_paren)
            if open_paren < 0 or close < 0:
                return
            yield i, close + len(delim) + 2, text[open_paren + 1:close]
            i = close + len(delim) + 2
        elif c == '"':
            j, value = i + 1, []
            while j < n and text[j] != '"':
                if text[j] == '\\' and j + 1 < n:
                    e = text[j + 1]
                    if e == 'x':
                        m = re.match(r'[0-9A-Fa-f]+', text[j + 2:])
                        value.append(chr(int(m.group(0), 16) & 0xFF) if m else 'x')
                        j += 2 + (len(m.group(0)) if m else 0)
                        continue
                    value.append(ESCAPES.get(e, e))
                    j += 2
                else:
                    value.append(text[j])
                    j += 1
            yield i, j + 1, ''.join(value)
            i = j + 1
        else:
            i += 1


def joined_literals(text):
    """Adjacent literals (only blanks between them) joined, as C++ does."""
    run, last_end = None, None
    for start, end, value in literals(text):
        if run is not None and text[last_end:start].strip() == '':
            run += value
        else:
            if run is not None:
                yield run
            run = value
        last_end = end
    if run is not None:
        yield run


def main():
    out = pathlib.Path(sys.argv[1])
    source = pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    scripts, keys = [], []
    for test in sorted((source / 'tests' / 'scenarios').glob('*.cpp')):
        for value in joined_literals(test.read_text(encoding='latin-1')):
            if '@' in value and '\n' in value:
                scripts.append(value)
            elif re.search(r'\{[A-Z][A-Z0-9+ :]*\}', value):
                keys.append(value)
    demo = source / 'examples' / 'demo'
    seeds = [(demo / 'disk1' / 'SETLOAD.DAT').read_bytes(),
             (demo / 'disk1' / 'SETLOAD.DAT').read_bytes() + b'\0' +
             (demo / 'keys.txt').read_bytes().strip()]
    keys = keys or ['{ENTER}']
    for k, script in enumerate(scripts):
        data = script.encode('latin-1')
        seeds.append(data)
        seeds.append(data + b'\0' + keys[k % len(keys)].encode('latin-1'))
    written = set()
    for data in seeds:
        name = hashlib.sha1(data).hexdigest()
        if name not in written:
            (out / name).write_bytes(data)
            written.add(name)
    if len(sys.argv) > 3:
        words = set()
        for src in sorted((source / 'src' / 'script').glob('*.cpp')):
            for _, _, value in literals(src.read_text(encoding='latin-1')):
                if re.fullmatch(r'@[A-Za-z][A-Za-z0-9_]*', value):
                    words.add(value)
        words |= {'{ENTER}', '{ESC}', '{F1}', '{F10}', '{TAB}', '{UP}', '{DOWN}', '{BREAK}',
                  '{MEDIA A:2}', '{MEDIA A:1}', '{ALT+I}', '{SPACE}', '{DEL}'}
        pathlib.Path(sys.argv[3]).write_text(
            ''.join(f'"{w}"\n' for w in sorted(words)), encoding='latin-1')
    print(f'script_seeds: {len(written)} seeds ({len(scripts)} scripts, {len(keys)} key scripts)')


if __name__ == '__main__':
    main()
