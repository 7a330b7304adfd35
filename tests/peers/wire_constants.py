"""Protocol constants shared with the C++ side, read from core/wire_constants.h.

The header keeps one value per line in one of these forms:
    inline constexpr <integer type> NAME = <decimal or 0x hex>;
    inline constexpr char NAME[] = "<text>";
    inline constexpr CSetting NAME{"<environment variable>", <NAME of a char constant>};
A setting's value is the environment variable when it is set and not empty, else its default,
exactly as the C++ side reads it.
"""

import os
import re

_INT = re.compile(r'^\s*inline\s+constexpr\s+(?:u?int\d+_t|int|unsigned|long)\s+(\w+)\s*=\s*'
                  r'(0[xX][0-9a-fA-F]+|\d+)\s*;')
_TEXT = re.compile(r'^\s*inline\s+constexpr\s+char\s+(\w+)\[\]\s*=\s*"((?:[^"\\]|\\.)*)"\s*;')
_SETTING = re.compile(r'^\s*inline\s+constexpr\s+CSetting\s+(\w+)\s*\{\s*"([^"]*)"\s*,\s*(\w+)\s*\}\s*;')


class Setting:
    def __init__(self, env_name, default):
        self.env_name = env_name
        self.default = default

    def value(self):
        value = os.environ.get(self.env_name, '')
        return value if value else self.default


class WireConstants:
    def __init__(self, path=None):
        if path is None:
            here = os.path.dirname(os.path.abspath(__file__))
            path = os.path.join(here, '..', '..', 'core', 'wire_constants.h')
        self.values = {}
        with open(path, encoding='utf-8') as header:
            for line in header:
                match = _INT.match(line)
                if match:
                    self.values[match.group(1)] = int(match.group(2), 0)
                    continue
                match = _TEXT.match(line)
                if match:
                    self.values[match.group(1)] = bytes(match.group(2), 'utf-8').decode('unicode_escape')
                    continue
                match = _SETTING.match(line)
                if match:
                    self.values[match.group(1)] = Setting(match.group(2), self.values[match.group(3)])

    def __getattr__(self, name):
        try:
            return self.values[name]
        except KeyError:
            raise AttributeError(name) from None

    def setting(self, name):
        """The effective text of a setting."""
        return self.values[name].value()


def load(path=None):
    return WireConstants(path)
