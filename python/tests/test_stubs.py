"""The stubs (ombrelo/__init__.pyi) against the module: the same names, and per function the
same parameters in the same order, of the same kind (positional or keyword-only), with the same
defaults, and None returned where the module returns None.

pybind11 writes each function's signature as the first line of its docstring; that line is
what is compared, so a parameter renamed or a default changed in C++ fails here until the
stubs follow.
"""

import ast
import os
import types

import pytest

import ombrelo
from ombrelo import _ombrelo

STUBS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "ombrelo",
                     "__init__.pyi")


def split_top_level(text):
    """Splits at the commas that no bracket or quote encloses."""
    parts, depth, quote, start = [], 0, None, 0
    for i, c in enumerate(text):
        if quote:
            quote = None if c == quote else quote
        elif c in "'\"":
            quote = c
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def normalised(value):
    """Tuples and lists alike, as a stub's () stands for pybind11's []."""
    if isinstance(value, (tuple, list)):
        return [normalised(v) for v in value]
    return value


def module_signature(function):
    """(parameters, returns_none) from pybind11's first docstring line
    'name(a: T, *, b: T = default) -> R'; each parameter (name, keyword_only, default)."""
    line = function.__doc__.splitlines()[0]
    open_at, close_at = line.index("("), line.rindex(") -> ")
    parameters, keyword_only = [], False
    for part in split_top_level(line[open_at + 1:close_at]):
        if part == "*":
            keyword_only = True
            continue
        name, _, rest = part.partition(":")
        default = None
        if " = " in rest:
            default = normalised(ast.literal_eval(rest.split(" = ", 1)[1]))
        if name.strip() != "self":
            parameters.append((name.strip(), keyword_only, default))
    return parameters, line[close_at + len(") -> "):].strip() == "None"


def stub_signature(node):
    """The same form from a stub's def."""
    arguments = node.args
    positional = [a.arg for a in arguments.args if a.arg != "self"]
    defaults = [None] * (len(positional) - len(arguments.defaults)) + [
        normalised(ast.literal_eval(d)) for d in arguments.defaults]
    parameters = [(name, False, d) for name, d in zip(positional, defaults)]
    parameters += [(a.arg, True, None if d is None else normalised(ast.literal_eval(d)))
                   for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    returns_none = isinstance(node.returns, ast.Constant) and node.returns.value is None
    return parameters, returns_none


def stub_definitions():
    with open(STUBS) as f:
        tree = ast.parse(f.read())
    functions = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    return functions, classes


FUNCTIONS, CLASSES = stub_definitions()


def test_the_stubs_name_what_the_module_exports():
    exported = {name for name in dir(_ombrelo) if not name.startswith("_")}
    assert set(FUNCTIONS) | set(CLASSES) == exported
    assert set(ombrelo.__all__) == exported


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_a_functions_parameters_match(name):
    assert stub_signature(FUNCTIONS[name]) == module_signature(getattr(_ombrelo, name))


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_a_classs_members_match(name):
    cls = getattr(_ombrelo, name)
    members = {n.name: n for n in CLASSES[name].body if isinstance(n, ast.FunctionDef)}
    for member, node in members.items():
        is_property = any(isinstance(d, ast.Name) and d.id == "property"
                          for d in node.decorator_list)
        bound = cls.__dict__[member]
        assert isinstance(bound, property) == is_property, member
        if not is_property and member == "__init__":
            assert stub_signature(node) == module_signature(bound), member
    # A class only the module makes (Verdict) keeps Python's slot for __init__, which raises.
    public = {n for n, v in cls.__dict__.items()
              if (not n.startswith("_") or n in ("__init__", "__iter__"))
              and not isinstance(v, types.WrapperDescriptorType)}
    assert public == set(members)
