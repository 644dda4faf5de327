"""The packaged labgrid module against two gadget PRYLs on this host, run by guest.sh as root,
with Debian 12's labgrid and in the unstable root with its labgrid.

The example environment is taken as installed, with its one target made two (one per PRYL, by
its ID_SERIAL_SHORT), the module and prylctl taken from the unpacked package. Prints one line per
case ("ok ..." or "FAIL ...", named after labgrid's version) and exits non-zero when a case failed.

usage: labgrid_test.py DEB_ROOT WORK_FOLDER NAME=SERIAL=UDC=REQUESTS NAME=SERIAL=UDC=REQUESTS
"""
import copy
import fcntl
import importlib.metadata
import os
import sys
import time

import pyudev
import yaml
from labgrid import Environment
from labgrid.driver.exception import ExecutionError

deb, folder = sys.argv[1], sys.argv[2]
pryls = [dict(zip(("name", "serial", "udc", "requests"), arg.split("="))) for arg in sys.argv[3:]]
gadgets = "/sys/kernel/config/usb_gadget"
share = f"{deb}/usr/share/pryl-controller/labgrid"
failed = 0
labgrid = f"labgrid {importlib.metadata.version('labgrid')}"


def case(name, problem):
    global failed
    if problem:
        failed += 1
        print(f"FAIL {labgrid}: {name}\n    {problem}", flush=True)
    else:
        print(f"ok   {labgrid}: {name}", flush=True)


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
environment = {"targets": {}, "imports": [f"{share}/pryl.py"], "tools": {"prylctl": f"{deb}/usr/bin/prylctl"}}
for pryl in pryls:
    target = copy.deepcopy(example["targets"]["main"])
    target["resources"]["PRYLMux"]["match"]["ID_SERIAL_SHORT"] = pryl["serial"]
    environment["targets"][pryl["name"]] = target
# The first PRYL once more, by the USB port it is plugged into.
first = pryls[0]
first["path"] = pyudev.Devices.from_device_file(pyudev.Context(), f"/dev/pryl/{first['serial']}").properties["ID_PATH"]
target = copy.deepcopy(example["targets"]["by-port"])
target["resources"]["PRYLMux"]["match"]["ID_PATH"] = first["path"]
environment["targets"]["by-port"] = target
path = f"{folder}/labgrid-env.yaml"
with open(path, "w") as f:
    yaml.safe_dump(environment, f)

env = Environment(path)
for pryl in pryls:
    target = env.get_target(pryl["name"])
    mux = target.get_resource("PRYLMux", wait_avail=False)
    target.await_resources([mux], timeout=120)
    pryl["target"], pryl["mux"] = target, mux
    pryl["driver"] = target.get_driver("PRYLMuxDriver")
    pryl["power"] = target.get_driver("PowerProtocol")
    port = os.path.realpath("/dev/pryl/" + pryl["serial"])
    case(f"PRYL {pryl['name']} found by ID_SERIAL_SHORT", None if mux.devnode == port else f"device node {mux.devnode}, expected {port}")

discovery = ["1 0 0", "2 0 0", "11 0 0", "3 0 0", "4 0 0", "5 0 0"]
select_1, select_5, off = discovery + ["9 0 1 0"], discovery + ["9 0 1 4"], discovery + ["6 0 0"]
# Each step on one PRYL: what it sends there, and nothing to the other.
steps = [
    ("select(5) and off() reach", lambda p: (p["driver"].select(5), p["driver"].off()), select_5 + off),
    ("power on() of channel 1 reaches", lambda p: p["power"].on(), select_1),
    ("power cycle() (off, its delay, on) reaches", lambda p: p["power"].cycle(), off + ["9 0 1 0"]),
    ("power off() reaches", lambda p: p["power"].off(), off),
    ("reset() of labgrid's ResetProtocol, a cycle, reaches", lambda p: p["target"].get_driver("ResetProtocol").reset(), off + ["9 0 1 0"]),
]
for title, step, want in steps:
    for pryl in pryls:
        others = [other for other in pryls if other is not pryl]
        forget_requests()
        problem = None
        try:
            step(pryl)
        except ExecutionError as error:
            problem = f"ExecutionError: {error.msg}"
        if not problem and requests_of(pryl) != want:
            problem = f"PRYL {pryl['name']} received {requests_of(pryl)}, expected {want}"
        for other in others:
            if not problem and requests_of(other):
                problem = f"PRYL {other['name']} received {requests_of(other)}"
        case(f"{title} PRYL {pryl['name']} only", problem)

by_port = env.get_target("by-port")
mux = by_port.get_resource("PRYLMux", wait_avail=False)
by_port.await_resources([mux], timeout=120)
forget_requests()
problem = None if mux.devnode == first["mux"].devnode else f"device node {mux.devnode}, expected {first['mux'].devnode}"
try:
    by_port.get_driver("PRYLMuxDriver").select(6)
except ExecutionError as error:
    problem = f"ExecutionError: {error.msg}"
if not problem and (requests_of(first), requests_of(pryls[1])) != (discovery + ["9 0 1 5"], []):
    problem = f"select(6) sent {requests_of(first)} to {first['name']} and {requests_of(pryls[1])} to {pryls[1]['name']}"
case(f"PRYL {first['name']} found by ID_PATH {first['path']}, select(6) reaches it only", problem)

forget_requests()
try:
    pryls[0]["power"].get()
    problem = "get() raised nothing"
except ExecutionError as error:
    problem = None if "cannot be asked" in error.msg else f"the error says: {error.msg}"
if not problem and requests_of(pryls[0]):
    problem = f"get() sent {requests_of(pryls[0])}"
case("power get() says that the PRYL cannot be asked, and sends nothing", problem)

# A port that another program holds: prylctl's message comes back in labgrid's ExecutionError.
with open(first["mux"].devnode, "rb+", buffering=0) as held:
    fcntl.flock(held, fcntl.LOCK_EX)
    try:
        first["driver"].select(2)
        problem = "select(2) on a held port raised nothing"
    except ExecutionError as error:
        problem = None if "the port is in use" in error.msg else f"the error says: {error.msg}"
case("a failing prylctl raises ExecutionError with its message", problem)

# Unplugged, the resource goes unavailable; plugged again, it comes back.
with open(f"{gadgets}/pryl{first['name']}/UDC", "w") as f:
    f.write("\n")


def available():
    first["target"].update_resources()
    return first["mux"].avail


# The resource's own poll sees the PRYL go before the target deactivates the drivers on it.
def polled_gone():
    first["mux"].poll()
    return not first["mux"].avail


if until(polled_gone, 120):
    try:
        first["driver"].off()
        problem = "off() raised nothing"
    except ExecutionError as error:
        problem = None if "not plugged in" in error.msg else f"the error says: {error.msg}"
else:
    problem = "the resource's poll did not see the PRYL go"
case("with its PRYL unplugged, an active driver's off() raises ExecutionError: not plugged in", problem)
gone = until(lambda: not available(), 120)
with open(f"{gadgets}/pryl{first['name']}/UDC", "w") as f:
    f.write(first["udc"] + "\n")
back = until(available, 120)
case("the resource goes unavailable when its PRYL is unplugged, and comes back",
     None if gone and back else f"unavailable after the unplug: {gone}; available after the replug: {back}")
sys.exit(1 if failed else 0)
