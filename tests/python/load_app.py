"""Handlers of the journal's load test: every run is noted in the file HOSTLINK_LOAD_RUNS
(one line, appended whole), and the answer names the request it answers."""

import os

from hostlink_tools.app import Handlers

app = Handlers()


@app.on(1)
def note(request):
    line = b"%s %d\n" % (request.fields["text1"], request.sequence)
    descriptor = os.open(os.environ["HOSTLINK_LOAD_RUNS"], os.O_WRONLY | os.O_APPEND | os.O_CREAT)
    try:
        os.write(descriptor, line)
    finally:
        os.close(descriptor)
    return {"value1": 0, "list": [{"text": request.fields["text1"], "wordValue": 1,
                                   "byteValue": 1}]}
