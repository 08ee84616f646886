#!/usr/bin/env python3
"""Writes the embedded number-formatting data (cldr_data.hpp, cldr_data.cpp).

Run by hand, not by the build, after changing the CLDR release:

    npm install --prefix /tmp/cldr cldr-core cldr-numbers-full
    python3 ruvi/i18n/gen/cldr_gen.py /tmp/cldr/node_modules

The inflated blob holds five sections, one after another:
  locale list    identifiers separated by single spaces, sorted by bytes
  parent table   u16 big-endian parent number of locale 0..N (0 = root)
  entries        3-byte big-endian records: field << 15 | string number
  string lengths one byte per string
  string pool    the strings in UTF-8, concatenated
It is stored raw-DEFLATE compressed; the section lengths and the per-locale
entry index are written as program constants beside it.  Each locale lists only
the fields whose value differs from what it inherits from its parents.
"""
import json
import os
import sys
import zlib

LOCALES = """
af af-NA ak am ar ar-AE ar-BH ar-DJ ar-DZ ar-EG ar-EH ar-ER ar-IL ar-IQ ar-JO ar-KM
ar-KW ar-LB ar-LY ar-MA ar-MR ar-OM ar-PS ar-QA ar-SA ar-SD ar-SO ar-SS ar-SY ar-TD
ar-TN ar-YE as az az-Latn ba be be-tarask bg bn bn-IN bs bs-Latn ca ca-AD
ca-ES-valencia ca-FR ca-IT chr cs cv cy da da-GL de de-AT de-BE de-CH de-IT de-LI
de-LU dsb el el-CY el-polyton en en-001 en-150 en-AE en-AG en-AI en-AS en-AT en-AU
en-BB en-BE en-BI en-BM en-BS en-BW en-BZ en-CA en-CC en-CH en-CK en-CM en-CX en-CY
en-CZ en-DE en-DG en-DK en-DM en-EE en-ER en-ES en-FI en-FJ en-FK en-FM en-FR en-GB
en-GD en-GE en-GG en-GH en-GI en-GM en-GS en-GU en-GY en-HK en-HU en-ID en-IE en-IL
en-IM en-IN en-IO en-IT en-JE en-JM en-JP en-KE en-KI en-KN en-KY en-LC en-LR en-LS
en-LT en-LV en-MG en-MH en-MO en-MP en-MS en-MT en-MU en-MV en-MW en-MY en-NA en-NF
en-NG en-NL en-NO en-NR en-NU en-NZ en-PG en-PH en-PK en-PL en-PN en-PR en-PT en-PW
en-RO en-RW en-SB en-SC en-SD en-SE en-SG en-SH en-SI en-SK en-SL en-SS en-SX en-SZ
en-TC en-TK en-TO en-TT en-TV en-TZ en-UA en-UG en-UM en-VC en-VG en-VI en-VU en-WS
en-ZA en-ZM en-ZW es es-419 es-AR es-BO es-BR es-BZ es-CL es-CO es-CR es-CU es-DO
es-EA es-EC es-GQ es-GT es-HN es-IC es-MX es-NI es-PA es-PE es-PH es-PR es-PY es-SV
es-US es-UY es-VE et eu fa fa-AF fi fil fr fr-BE fr-BF fr-BI fr-BJ fr-BL fr-CA fr-CD
fr-CF fr-CG fr-CH fr-CI fr-CM fr-DJ fr-DZ fr-GA fr-GF fr-GN fr-GP fr-GQ fr-HT fr-KM
fr-LU fr-MA fr-MC fr-MF fr-MG fr-ML fr-MQ fr-MR fr-MU fr-NC fr-NE fr-PF fr-PM fr-RE
fr-RW fr-SC fr-SN fr-SY fr-TD fr-TG fr-TN fr-VU fr-WF fr-YT ga ga-GB gd gl gu ha
ha-GH ha-NE he hi hi-Latn hr hr-BA hsb ht hu hy id ig is it it-CH it-SM it-VA ja jv
ka kk kk-Arab kk-Cyrl kk-KZ km kn ko ko-CN ko-KP kok kok-Deva ky lo lt lv mk ml mn
mr ms ms-BN ms-ID ms-SG my nb nb-SJ ne ne-IN nl nl-AW nl-BE nl-BQ nl-CW nl-SR nl-SX
nn no or pa pa-Guru pcm pl ps ps-PK pt pt-AO pt-CH pt-CV pt-GQ pt-GW pt-LU pt-MO
pt-MZ pt-PT pt-ST pt-TL qu qu-BO qu-EC rm ro ro-MD ru ru-BY ru-KG ru-KZ ru-MD ru-UA
sd sd-Arab shn shn-TH si sk sl so so-DJ so-ET so-KE sq sq-MK sq-XK sr sr-Cyrl
sr-Cyrl-BA sr-Cyrl-ME sr-Cyrl-XK sr-Latn sr-Latn-BA sr-Latn-ME sr-Latn-XK sv sv-AX
sv-FI sw sw-CD sw-KE sw-UG ta ta-LK ta-MY ta-SG te th ti ti-ER tk tr tr-CY uk ur
ur-IN uz uz-Latn vi yo yo-BJ yue yue-Hans yue-Hant yue-Hant-CN yue-Hant-MO zh
zh-Hans zh-Hans-HK zh-Hans-MO zh-Hans-MY zh-Hans-SG zh-Hant zh-Hant-HK zh-Hant-MO
zh-Hant-MY zu
""".split()

# CLDR parent locales that are not found by cutting the last subtag.
PARENT_TO = {
    "": "az-Arab az-Cyrl bal-Latn blt-Latn bm-Nkoo bs-Cyrl byn-Latn cu-Glag dje-Arab "
        "dyo-Arab en-Dsrt en-Shaw ff-Adlm ff-Arab ha-Arab iu-Latn kaa-Latn kk-Arab "
        "kok-Latn ks-Deva ku-Arab kxv-Deva kxv-Orya kxv-Telu ky-Arab ky-Latn ml-Arab "
        "mn-Mong mni-Mtei ms-Arab pa-Arab sat-Deva sd-Deva sd-Khoj sd-Sind shi-Latn "
        "so-Arab sr-Latn suz-Sunu sw-Arab tg-Arab ug-Cyrl uz-Arab uz-Cyrl vai-Latn "
        "wo-Arab yo-Arab yue-Hans zh-Hant",
    "en-001": "en-150 en-AG en-AI en-AU en-BB en-BM en-BS en-BW en-BZ en-CC en-CK "
              "en-CM en-CX en-CY en-DG en-DM en-ER en-FJ en-FK en-FM en-GB en-GD en-GG "
              "en-GH en-GI en-GM en-GS en-GY en-HK en-ID en-IE en-IL en-IM en-IN en-IO "
              "en-JE en-JM en-KE en-KI en-KN en-KY en-LC en-LR en-LS en-MG en-MO en-MS "
              "en-MT en-MU en-MV en-MW en-MY en-NA en-NF en-NG en-NR en-NU en-NZ en-PG "
              "en-PK en-PN en-PW en-RW en-SB en-SC en-SD en-SG en-SH en-SL en-SS en-SX "
              "en-SZ en-TC en-TK en-TO en-TT en-TV en-TZ en-UG en-VC en-VG en-VU en-WS "
              "en-ZA en-ZM en-ZW",
    "en-150": "en-AT en-BE en-CH en-CZ en-DE en-DK en-EE en-ES en-FI en-FR en-GE "
              "en-HU en-IT en-LT en-LV en-NL en-NO en-PL en-PT en-RO en-SE en-SI "
              "en-SK en-UA",
    "es-419": "es-AR es-BO es-BR es-BZ es-CL es-CO es-CR es-CU es-DO es-EC es-GT "
              "es-HN es-JP es-MX es-NI es-PA es-PE es-PR es-PY es-SV es-US es-UY es-VE",
    "pt-PT": "pt-AO pt-CH pt-CV pt-FR pt-GQ pt-GW pt-LU pt-MO pt-MZ pt-ST pt-TL",
    "en-IN": "hi-Latn",
    "fr-HT": "ht",
    "no": "nb nn no-NO",
    "zh-Hant-HK": "zh-Hant-MO",
}
PARENTS = {child: parent for parent, kids in PARENT_TO.items() for child in kids.split()}

FIELD_FIRST = 191  # A system: digits, decimal, group, minus, plus, percent,
FIELD_LATN = 202   #   exponent, infinity, nan, decimal pattern, percent pattern
FIELD_MIN_GROUPING = 213
ROOT = {191: "0123456789", 194: "-", 195: "+", 196: "%", 197: "E", 198: "∞",
        199: "NaN", 200: "#,##0.###", 201: "#,##0%", 213: "1"}
SYMBOLS = ["decimal", "group", "minusSign", "plusSign", "percentSign",
           "exponential", "infinity", "nan"]


def parent_of(tag, index):
    """The nearest CLDR ancestor of tag that is in the list (0 = root)."""
    while True:
        if tag in PARENTS:
            tag = PARENTS[tag]
        elif "-" in tag:
            tag = tag.rsplit("-", 1)[0]
        else:
            return 0
        if tag == "":
            return 0
        if tag in index:
            return index[tag]


def system_fields(numbers, digits, ns, first):
    syms = numbers["symbols-numberSystem-" + ns]
    out = {first: digits[ns]}
    for i, name in enumerate(SYMBOLS):
        out[first + 1 + i] = syms[name]
    out[first + 9] = numbers["decimalFormats-numberSystem-" + ns]["standard"]
    out[first + 10] = numbers["percentFormats-numberSystem-" + ns]["standard"]
    return out


def locale_values(modules, tag, digits):
    path = os.path.join(modules, "cldr-numbers-full", "main", tag, "numbers.json")
    with open(path, encoding="utf-8") as f:
        numbers = json.load(f)["main"][tag]["numbers"]
    default = numbers["defaultNumberingSystem"]
    vals = system_fields(numbers, digits, default, FIELD_FIRST)
    if default != "latn":
        vals.update(system_fields(numbers, digits, "latn", FIELD_LATN))
    else:
        vals.update({f: "" for f in range(FIELD_LATN, FIELD_LATN + 11)})
    vals[FIELD_MIN_GROUPING] = str(numbers["minimumGroupingDigits"])
    return vals


def main():
    modules = sys.argv[1] if len(sys.argv) > 1 else "/tmp/cldr/node_modules"
    out_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    assert LOCALES == sorted(LOCALES, key=lambda s: s.encode()), "locale list unsorted"
    index = {tag: k + 1 for k, tag in enumerate(LOCALES)}
    with open(os.path.join(modules, "cldr-core", "supplemental", "numberingSystems.json"),
              encoding="utf-8") as f:
        digits = {k: v["_digits"] for k, v in
                  json.load(f)["supplemental"]["numberingSystems"].items() if "_digits" in v}
    with open(os.path.join(modules, "cldr-core", "package.json"), encoding="utf-8") as f:
        version = json.load(f)["version"]

    parents = [0] + [parent_of(tag, index) for tag in LOCALES]
    fields = range(FIELD_FIRST, FIELD_MIN_GROUPING + 1)
    resolved = {0: {f: ROOT.get(f, "") for f in fields}}
    own = {0: dict(ROOT)}

    def resolve(k):
        if k in resolved:
            return resolved[k]
        inherited = resolve(parents[k])
        vals = locale_values(modules, LOCALES[k - 1], digits)
        own[k] = {f: vals[f] for f in fields if vals[f] != inherited[f]}
        resolved[k] = vals
        return vals

    for k in range(1, len(LOCALES) + 1):
        resolve(k)

    strings = [""] + sorted({v for rec in own.values() for v in rec.values()} - {""})
    number = {s: i for i, s in enumerate(strings)}
    entries = bytearray()
    entry_index = []
    for k in range(len(LOCALES) + 1):
        entry_index.append(len(entries) // 3)
        for f in sorted(own[k]):
            v = f << 15 | number[own[k][f]]
            entries += v.to_bytes(3, "big")
    entry_index.append(len(entries) // 3)
    pool = [s.encode() for s in strings]
    assert all(len(p) < 256 for p in pool) and len(strings) < 1 << 15

    sections = [
        " ".join(LOCALES).encode(),
        b"".join(p.to_bytes(2, "big") for p in parents),
        bytes(entries),
        bytes(len(p) for p in pool),
        b"".join(pool),
    ]
    raw = b"".join(sections)
    comp = zlib.compressobj(9, zlib.DEFLATED, -15)
    blob = comp.compress(raw) + comp.flush()

    gen = f"Generated by ruvi/i18n/gen/cldr_gen.py from CLDR JSON {version}; do not edit."
    with open(os.path.join(out_dir, "cldr_data.hpp"), "w", encoding="utf-8") as f:
        f.write(f"""// {gen}
#pragma once
#include <cstddef>
#include <cstdint>

namespace ruvi::i18n::cldrdata {{

inline constexpr std::size_t kLocaleCount = {len(LOCALES)};
inline constexpr std::size_t kEntryCount = {len(entries) // 3};
inline constexpr std::size_t kStringCount = {len(strings)};
// Lengths of the five sections of the inflated data, in order.
inline constexpr std::size_t kSectionLengths[5] = {{{", ".join(str(len(s)) for s in sections)}}};
inline constexpr std::size_t kInflatedSize = {len(raw)};

// Raw DEFLATE data.
extern const unsigned char kBlob[];
extern const std::size_t kBlobSize;
// First entry record of each locale number; the last value is kEntryCount.
extern const std::uint16_t kEntryIndex[kLocaleCount + 2];

}}  // namespace ruvi::i18n::cldrdata
""")
    with open(os.path.join(out_dir, "cldr_data.cpp"), "w", encoding="utf-8") as f:
        f.write(f"// {gen}\n#include \"ruvi/i18n/cldr_data.hpp\"\n\n")
        f.write("namespace ruvi::i18n::cldrdata {\n\n")
        f.write(f"const unsigned char kBlob[] = {{\n")
        for i in range(0, len(blob), 16):
            f.write("    " + ", ".join(f"0x{b:02x}" for b in blob[i:i + 16]) + ",\n")
        f.write("};\nconst std::size_t kBlobSize = sizeof kBlob;\n\n")
        f.write("const std::uint16_t kEntryIndex[kLocaleCount + 2] = {\n")
        for i in range(0, len(entry_index), 12):
            f.write("    " + ", ".join(str(v) for v in entry_index[i:i + 12]) + ",\n")
        f.write("};\n\n}  // namespace ruvi::i18n::cldrdata\n")
    print(f"CLDR {version}: {len(LOCALES)} locales, {len(entries) // 3} entries, "
          f"{len(strings)} strings, {len(raw)} bytes inflated, {len(blob)} compressed")


if __name__ == "__main__":
    main()
