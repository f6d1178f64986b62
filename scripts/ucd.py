"""Reading Debian's Unicode Character Database (/usr/share/unicode) for the
table generators of the program's text code (gen_*_tables.py)."""

import os


class Ucd:
    def __init__(self, folder):
        self.folder = folder

    def lines(self, name):
        """The fields of every data line of a UCD file, comments removed."""
        with open(os.path.join(self.folder, name), encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    yield [p.strip() for p in line.split(";")]

    def version(self, default):
        with open(os.path.join(self.folder, "DerivedCoreProperties.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("# DerivedCoreProperties-"):
                    return line.strip()[len("# DerivedCoreProperties-"):-len(".txt")]
        return default

    def unicode_data(self):
        """(first, last, general category, fields) of UnicodeData.txt, with
        the <..., First>/<..., Last> pairs joined into one range."""
        first = None
        for fields in self.lines("UnicodeData.txt"):
            cp = int(fields[0], 16)
            name = fields[1]
            if name.endswith(", First>"):
                first = cp
                continue
            lo = first if name.endswith(", Last>") else cp
            first = None
            yield lo, cp, fields[2], fields

    def full_case_maps(self, simple):
        """Lower- and upper-case maps: UnicodeData's simple mappings of the
        code points given by `simple` (a list of (cp, fields)), overridden by
        SpecialCasing's unconditional entries."""
        lower, upper = {}, {}
        for cp, fields in simple:
            if fields[12]:
                upper[cp] = [int(fields[12], 16)]
            if fields[13]:
                lower[cp] = [int(fields[13], 16)]
        for fields in self.lines("SpecialCasing.txt"):
            # code; lower; title; upper; [condition;]  -- conditional ones are skipped
            if len(fields) > 5 and fields[4]:
                continue
            cp = int(fields[0], 16)
            for table, col in ((lower, 1), (upper, 3)):
                mapped = [int(x, 16) for x in fields[col].split()]
                if mapped == [cp]:
                    table.pop(cp, None)
                else:
                    table[cp] = mapped
        return lower, upper


def ranges_of(code_points):
    """The set as sorted [first, last] runs."""
    ranges = []
    for cp in sorted(code_points):
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges
