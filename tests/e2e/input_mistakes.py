"""Response files and thresholds as users get them wrong, and what each front end makes of them.

ombrelo-render and the Python module refuse each with one line ("Invalid response file 'PATH',
FLAW"; the threshold's problem), before anything is written. Ombrelo reads each as specified
and writes one warning line saying what it read. Used by tests/e2e/responses_test.py (Ombrelo
and ombrelo-render) and python/tests/test_module.py (the module).
"""

# name, text, the score range Ombrelo prints (None: at most one line, the program's choice),
# the flaw ("line N: WHAT", None for a file that is what it seems), what Ombrelo read of it.
RESPONSE_FILES = [
    ("two records on three lines", "2\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n", "0.9 0.3", None, None),
    ("records in any order", "3\n0 0 0 0 0.3 0 0 0 0 0.9 0 0 0 0 0.6", "0.9 0.3", None, None),
    ("a record spanning lines", "1\n1\n2 3\n0.5\n0.25\n", "0.25 0.25", None, None),
    ("all scores negative", "2\n0 0 0 0 -0.5\n1 1 1 0 -0.25\n", "-0.25 -0.5", None, None),
    ("default notation", "3\n0 0 0 0 2e6\n0 0 0 0 0.00001\n0 0 0 0 0.987654321\n",
     "2e+06 1e-05", None, None),
    ("six significant digits", "1\n0 0 0 0 0.987654321\n", "0.987654 0.987654", None, None),
    ("count 0, white space after", "0\n\n  \n", None, None, None),
    # What newcomers write.
    ("a header line before the count",
     "x y z angle score\n2\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n", None,
     "line 1: 'x' is not a record count: the file should start with the number of records "
     "(a header line?)", "no hypotheses were read"),
    ("no count line: the first x taken for it",
     "300 200 100 0.5 0.9\n310 200 100 0.5 0.8\n", "310 0",
     "line 2: the file ends after 1 record and 4 numbers, where the count promises 300 records "
     "(line 1 holds five numbers: is it a record, with no count line before it?)",
     "read as 300 hypotheses: 1 from the file, 1 in part, 298 all zero"),
    ("CSV with a header", "x,y,z,angle,score\n1,2,3,0.5,0.9\n", None,
     "line 1: 'x,y,z,angle,score' is not a record count: the values are separated by commas "
     "(a CSV file?), where white space should separate them, the count first",
     "no hypotheses were read"),
    ("CSV without a header", "1\n1,2,3,0.5,0.9\n", "0 0",
     "line 2: '1,2,3,0.5,0.9' is not a number: values are separated by white space, not "
     "commas (the x of record 1)",
     "read as 1 hypothesis: 0 from the file, 1 in part; the reading stopped at line 2"),
    ("count 3 with two records", "3\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n", "0.9 0",
     "line 3: the file ends after 2 records, where the count promises 3 records",
     "read as 3 hypotheses: 2 from the file, 1 all zero"),
    ("count 1e18 with two records", "1e18 1 2 3 0.5 0.9 4 5 6 1.0 0.3\n", "0.9 0",
     "line 1: the file ends after 2 records, where the count promises 1000000000000000000 "
     "records",
     "read as 1000000000000000000 hypotheses: 2 from the file, 999999999999999998 all zero"),
    ("numbers after the records", "1\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n", "0.9 0.9",
     "line 3: '4' follows the 1 record the count promises",
     "read as 1 hypothesis from the file; the rest of the file was not read"),
    ("count 2.9 and trailing text", "2.9 1 1 1 0 0.8 2 2 2 0 0.4 3 3 3 0 0.95 junk", "0.8 0.4",
     "line 1: the record count '2.9' is not a whole number of records",
     "read as 2 hypotheses from the file"),
    ("a number glued to text", "2\n1 1 1 0 0.5abc 2 2 2 0 0.7\n", "0.5 0",
     "line 2: '0.5abc' is not a number (the score of record 1)",
     "read as 2 hypotheses: 1 from the file, 1 all zero; the reading stopped at line 2"),
    ("two numbers glued", "1\n1 1 1 0.5.25\n", "0.25 0.25",
     "line 2: '0.5.25' is not a number (the angle of record 1)",
     "read as 1 hypothesis from the file"),
    ("a first field glued to text", "1 1.5abc 2 3 4 5\n", "0 0",
     "line 1: '1.5abc' is not a number (the x of record 1)",
     "read as 1 hypothesis: 0 from the file, 1 in part; the reading stopped at line 1"),
    ("empty", "", None, "line 1: the file holds no record count: it is empty or blank",
     "no hypotheses were read"),
    ("count -1", "-1 1 2 3 4 5\n", None,
     "line 1: the record count '-1' is not a whole number of records",
     "no hypotheses were read"),
    ("count nan", "nan 1 2 3 4 5\n", None,
     "line 1: 'nan' is not a record count: the file should start with the number of records "
     "(a header line?)", "no hypotheses were read"),
    ("count 1e400", "1e400 1 2 3 4 5\n", None, "line 1: '1e400' is not a record count",
     "no hypotheses were read"),
    ("score 1e400", "2 1 2 3 4 1e400 1 2 3 4 5\n", None,
     "line 1: '1e400' is not a number (the score of record 1)",
     "read as 2 hypotheses: 0 from the file, 1 in part, 1 all zero; the reading stopped at "
     "line 1"),
]

# position (4 to 6, as the usage line counts), text, the refusal (None: valid), the value
# Ombrelo takes (None: no warning).
THRESHOLDS = [
    (4, "-1", None, None),
    (4, "inf", None, None),
    (5, "nan", None, None),
    (4, "1e-3", None, None),
    (4, ".5", None, None),
    (6, "-.5", None, None),
    (4, " 0.25 ", None, None),
    (6, "0x1p-2", None, None),
    (4, "low", "min_thres 'low' is not a number", "0"),
    (4, "0,2", "min_thres '0,2' is not a number: the decimal separator is a point (0.2)", "0"),
    (5, "auto", "max_thres 'auto' is not a number: give -1 for the larger of min_thres and the "
     "highest score ('auto' is no synonym for it)", "0"),
    (6, "0.5abc", "cand_thres '0.5abc' is not a number (only its start, '0.5', is)", "0.5"),
    (6, "", "cand_thres '' is not a number", "0"),
]

THRESHOLD_NAMES = {4: "min_thres", 5: "max_thres", 6: "cand_thres"}
