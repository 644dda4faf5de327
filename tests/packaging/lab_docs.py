#!/usr/bin/env python3
"""README's lab section and prylctl(1) against the lab pieces they describe, and against each other.

Each labgrid class the module registers, each setting its drivers and the pdudaemon driver read,
and each lab file the package installs is named in both; each of our classes and lab files that
either names is in the tree, and each prylctl option either names is one that prylctl --help gives.

Usage: lab_docs.py TREE PAGE PROGRAM...   (PAGE: prylctl's page, its template or the installed one,
gzip or not; PROGRAM: prylctl, after the emulator that runs it in a cross-build)
"""
import ast
import gzip
import re
import subprocess
import sys
from pathlib import Path

tree, page_path, program = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3:]
problems = []

readme = (tree / "README.md").read_text()
lab = re.search(r"^## In the lab\b.*?(?=^## )", readme, re.S | re.M).group(0)
raw = page_path.read_bytes()
page_source = (gzip.decompress(raw) if raw[:2] == b"\x1f\x8b" else raw).decode()


def page_text(roff):
    """The page's words without roff's requests and escapes."""
    lines = []
    for line in roff.splitlines():
        if line.startswith("."):
            line = re.sub(r"^\.\S+\s*", "", line).replace('"', "")
        lines.append(line)
    text = "\n".join(lines)
    text = re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-").replace("\\%", "").replace("\\e", "\\")
    return re.sub(r"\\\(\w\w", "", text)


page = page_text(page_source)
documents = {"README": lab, "prylctl(1)": page}
# Named as a setting: in code type in README, in bold on the page.
named_setting = {
    "README": lambda name: re.search(rf"`{re.escape(name)}`", lab),
    "prylctl(1)": lambda name: re.search(rf'(\\fB|^\.B[IR]?\s+"?)(\\%)?{re.escape(name)}(?![\w-])', page_source, re.M),
}

# ---- What the code holds
labgrid = ast.parse((tree / "packaging/labgrid/pryl.py").read_text())
classes, registered, attributes = set(), set(), set()
for node in ast.walk(labgrid):
    if isinstance(node, ast.ClassDef):
        classes.add(node.name)
        if any("target_factory" in ast.unparse(d) for d in node.decorator_list):
            registered.add(node.name)
        for item in node.body:
            if isinstance(item, ast.Assign) and "attr.ib" in ast.unparse(item.value):
                attributes.update(t.id for t in item.targets if isinstance(t, ast.Name))
    # The tools an environment may name: get_tool('NAME').
    if isinstance(node, ast.Call) and ast.unparse(node.func).endswith("get_tool"):
        attributes.update(a.value for a in node.args if isinstance(a, ast.Constant))

pdudaemon = ast.parse((tree / "packaging/pdudaemon/pdudaemon_pryl.py").read_text())
settings = set()


def is_settings(node):
    return ast.unparse(node).endswith("settings")


def reads_settings(node, name):
    """Whether node reads settings[name] for the variable name, or asks whether it is there."""
    def is_key(key):
        return isinstance(key, ast.Name) and key.id == name
    for sub in ast.walk(node):
        if isinstance(sub, ast.Compare) and is_settings(sub.comparators[0]) and is_key(sub.left):
            return True
        if isinstance(sub, ast.Subscript) and is_settings(sub.value) and is_key(sub.slice):
            return True
    return False


for node in ast.walk(pdudaemon):
    if isinstance(node, ast.Subscript) and is_settings(node.value) and isinstance(node.slice, ast.Constant):
        settings.add(node.slice.value)
    if isinstance(node, ast.Compare) and is_settings(node.comparators[0]) and isinstance(node.left, ast.Constant):
        settings.add(node.left.value)
    if isinstance(node, ast.Call) and ast.unparse(node.func).endswith("settings.get") and node.args \
            and isinstance(node.args[0], ast.Constant):
        settings.add(node.args[0].value)
    if isinstance(node, ast.For) and isinstance(node.target, ast.Name) and isinstance(node.iter, (ast.Tuple, ast.List)):
        if reads_settings(node, node.target.id):
            settings.update(e.value for e in node.iter.elts if isinstance(e, ast.Constant))

lab_files = {p.name for folder in ("labgrid", "pdudaemon") for p in (tree / "packaging" / folder).iterdir()
             if p.suffix in (".py", ".yaml", ".conf")}
# The pdudaemon module is installed for Python, and named as its module.
modules = {Path(name).stem for name in lab_files if name.startswith("pdudaemon_")}
installed_files = (lab_files - {m + ".py" for m in modules})

help_text = subprocess.run([*program, "--help"], capture_output=True, text=True, check=True).stdout
options = set(re.findall(r"--[a-z][a-z-]*", help_text))

# ---- Each piece of the code named in both
for where, text in documents.items():
    for name in sorted(registered):
        if not re.search(rf"\b{name}\b", text):
            problems.append(f"{where} does not name the labgrid class {name}")
    for name in sorted(attributes | settings):
        if not named_setting[where](name):
            problems.append(f"{where} does not name the setting {name}")
    for name in sorted(installed_files):
        if not re.search(rf"(?<![\w.-]){re.escape(name)}\b", text):
            problems.append(f"{where} does not name the file {name}")
    for name in sorted(modules):
        if not re.search(rf"\b{name}\b", text):
            problems.append(f"{where} does not name the module {name}")

# ---- Each of ours that a document names is in the code, and in the other document
    for name in sorted(set(re.findall(r"\b[A-Za-z]*PRYL[A-Z][a-z]\w*", text))):
        if name not in classes:
            problems.append(f"{where} names the class {name}, which packaging/labgrid/pryl.py does not define")
    paths = re.findall(r"(?:/usr/share/pryl-controller/|(?<![\w/.-]))(labgrid|pdudaemon)/([\w.-]+)", text)
    for folder, name in sorted(set(paths)):
        if not (tree / "packaging" / folder / name).is_file():
            problems.append(f"{where} names {folder}/{name}, which is not in packaging/{folder}/")
    for name in sorted(set(re.findall(r"(?<![\w/.-])([\w-]+\.(?:yaml|py))\b", text))):
        if name not in lab_files:
            problems.append(f"{where} names the file {name}, which packaging/ does not hold")
    # prylctl's options, wherever a line names prylctl with its words.
    for line in text.splitlines():
        for words in re.findall(r"prylctl\b([^`'\n]*)", line):
            for option in re.findall(r"(?<![\w-])--[a-z][a-z-]*", words):
                if option not in options:
                    problems.append(f"{where} gives prylctl the option {option}, which prylctl --help does not have")

for problem in problems:
    print(f"FAIL {problem}")
print(f"lab docs: {len(problems)} problems; classes {sorted(registered)}, settings {sorted(attributes | settings)}, "
      f"files {sorted(installed_files)}, modules {sorted(modules)}")
sys.exit(1 if problems else 0)
