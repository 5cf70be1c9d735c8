"""The real library against a scripted host: every request kind and version, field by field.

The request record filled in the child must reach the host as the host's
decoder reads it, and the response the host sends must land in the child's
response record (version 2: with its variable fields readable through
hcVarFieldData).
"""

import random
import unittest

from end_to_end import FILE_PORT, HOST_PORT, Scenario, cleanup, library_or_skip, run_all
from hostlink_tools.codecs import REQUEST, RESPONSE, record_for
from hostlink_tools.messages import Request, Result
from hostlink_tools.wire import kind_of
from record_samples import sample

CODES = (1, 3, 11, 20, 21, 30, 31, 40)
# Fields that would start a file transfer; these tests keep to the records.
NO_FILES = {"downloadTag": b"", "fileFlag": 0, "directory": b"", "fileName": b"",
            "fileExtra": b""}


def without_files(record, values):
    return dict(values, **{k: v for k, v in NO_FILES.items()
                           if any(f.name == k for f in record.fields)})


def normal(record, values):
    """The values as a decoder of the record reads them back."""
    return record.decode(record.encode(values))


class EveryKindAndVersion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library = library_or_skip()

    def test_records_travel_both_ways(self):
        rng = random.Random(31)
        cases, scenarios = [], []
        for code in CODES:
            kind = kind_of(code)
            for version in (1, 2):
                for style in ("full", "mixed"):
                    request_record = record_for(kind, version, REQUEST)
                    response_record = record_for(kind, version, RESPONSE)
                    sent = without_files(request_record, sample(request_record.fields, rng, style))
                    answer = without_files(response_record,
                                           sample(response_record.fields, rng, style))
                    cases.append((code, version, style, request_record, sent, response_record,
                                  answer))
                    scenarios.append(Scenario(
                        [("open", HOST_PORT, FILE_PORT, 0), ("fill", kind, version, sent),
                         ("send", code, version), ("read", kind, version)],
                        scripts=[self.script(answer)]))
        outcomes = run_all(scenarios, self.library)
        for case, outcome in zip(cases, outcomes):
            self.addCleanup(cleanup, outcome)
            code, version, style, request_record, sent, response_record, answer = case
            with self.subTest(code=code, version=version, style=style):
                self.assertIsNotNone(outcome.results, outcome.stderr)
                self.assertEqual(outcome.host.errors(), [])
                opened, stored, result, received = outcome.results
                self.assertEqual((opened, result), (0, 0))
                self.assertEqual(set(stored), {0} if stored else set())
                seen = outcome.sessions()[0].requests_seen()[0]
                self.assertEqual((seen.request.code, seen.version), (code, version))
                self.assertEqual(seen.values, normal(request_record, sent))
                self.assertEqual(received, normal(response_record, answer))

    @staticmethod
    def script(answer):
        def run(session):
            session.expect(Request)
            session.respond(answer)
            session.expect(Result)
            session.result()
        return run


if __name__ == "__main__":
    unittest.main()
