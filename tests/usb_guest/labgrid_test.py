"""The packaged labgrid module against two gadget PRYLs, run by guest.sh as root.

The example environment is taken as installed, with its one target made two (one per PRYL, by
its ID_SERIAL_SHORT), the module and prylctl taken from the unpacked package. Prints one line per
case ("ok ..." or "FAIL ...") and exits non-zero when a case failed.

usage: labgrid_test.py DEB_ROOT WORK_FOLDER NAME=SERIAL=UDC=REQUESTS NAME=SERIAL=UDC=REQUESTS
"""
import copy
import fcntl
import os
import sys
import time

import yaml
from labgrid import Environment
from labgrid.driver.exception import ExecutionError

deb, folder = sys.argv[1], sys.argv[2]
pryls = [dict(zip(("name", "serial", "udc", "requests"), arg.split("="))) for arg in sys.argv[3:]]
gadgets = "/sys/kernel/config/usb_gadget"
share = f"{deb}/usr/share/pryl-controller/labgrid"
failed = 0


def case(name, problem):
    global failed
    if problem:
        failed += 1
        print(f"FAIL labgrid: {name}\n    {problem}", flush=True)
    else:
        print(f"ok   labgrid: {name}", flush=True)


def requests_of(pryl):
    with open(pryl["requests"]) as log:
        return [line.strip() for line in log if line.strip() and not line.startswith("#")]


def forget_requests():
    for pryl in pryls:
        open(pryl["requests"], "w").close()


def until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


with open(f"{share}/example-env.yaml") as f:
    example = yaml.safe_load(f)
assert example["imports"] == ["/usr/share/pryl-controller/labgrid/pryl.py"], example["imports"]
template = next(iter(example["targets"].values()))
environment = {"targets": {}, "imports": [f"{share}/pryl.py"], "tools": {"prylctl": f"{deb}/usr/bin/prylctl"}}
for pryl in pryls:
    target = copy.deepcopy(template)
    target["resources"]["PRYLMux"]["match"]["ID_SERIAL_SHORT"] = pryl["serial"]
    environment["targets"][pryl["name"]] = target
path = f"{folder}/labgrid-env.yaml"
with open(path, "w") as f:
    yaml.safe_dump(environment, f)

env = Environment(path)
for pryl in pryls:
    target = env.get_target(pryl["name"])
    mux = target.get_resource("PRYLMux", wait_avail=False)
    target.await_resources([mux], timeout=30)
    pryl["target"], pryl["mux"] = target, mux
    pryl["driver"] = target.get_driver("PRYLMuxDriver")
    port = os.path.realpath("/dev/pryl/" + pryl["serial"])
    case(f"PRYL {pryl['name']} found by ID_SERIAL_SHORT", None if mux.port == port else f"port {mux.port}, expected {port}")

discovery = ["1 0 0", "2 0 0", "11 0 0", "3 0 0", "4 0 0", "5 0 0"]
for pryl in pryls:
    others = [other for other in pryls if other is not pryl]
    forget_requests()
    problem = None
    try:
        pryl["driver"].select(5)
        pryl["driver"].off()
    except ExecutionError as error:
        problem = f"ExecutionError: {error.msg}"
    want = discovery + ["9 0 1 4"] + discovery + ["6 0 0"]
    if not problem and requests_of(pryl) != want:
        problem = f"PRYL {pryl['name']} received {requests_of(pryl)}, expected {want}"
    for other in others:
        if not problem and requests_of(other):
            problem = f"PRYL {other['name']} received {requests_of(other)}"
    case(f"select(5) and off() reach PRYL {pryl['name']} only", problem)

# A port that another program holds: prylctl's message comes back in labgrid's ExecutionError.
first = pryls[0]
with open(first["mux"].port, "rb+", buffering=0) as held:
    fcntl.flock(held, fcntl.LOCK_EX)
    try:
        first["driver"].select(2)
        problem = "select(2) on a held port raised nothing"
    except ExecutionError as error:
        problem = None if "in use by another program" in error.msg else f"the error says: {error.msg}"
case("a failing prylctl raises ExecutionError with its message", problem)

# Unplugged, the resource goes unavailable; plugged again, it comes back.
with open(f"{gadgets}/pryl{first['name']}/UDC", "w") as f:
    f.write("\n")


def available():
    first["target"].update_resources()
    return first["mux"].avail


gone = until(lambda: not available(), 30)
with open(f"{gadgets}/pryl{first['name']}/UDC", "w") as f:
    f.write(first["udc"] + "\n")
back = until(available, 60)
case("the resource goes unavailable when its PRYL is unplugged, and comes back",
     None if gone and back else f"unavailable after the unplug: {gone}; available after the replug: {back}")
sys.exit(1 if failed else 0)
