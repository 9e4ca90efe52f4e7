#!/usr/bin/python3
"""The reads of a round through pymodbus's own client, as a poller written
in Python would make them: the host's line is measured beside it.

    pymodbus_poller.py PORT ROUNDS ADDRESS:COUNT..."""

import sys

from pymodbus.client import ModbusSerialClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer


def main(port, rounds, reads):
    client = ModbusSerialClient(port=port, baudrate=9600, framer=ModbusRtuFramer, timeout=1)
    if not client.connect():
        sys.exit("pymodbus_poller: cannot open " + port)
    requests = [tuple(int(x) for x in r.split(":")) for r in reads]
    for _ in range(rounds):
        for address, count in requests:
            reply = client.read_holding_registers(address, count, slave=1)
            if reply.isError() or len(reply.registers) != count:
                sys.exit("pymodbus_poller: read %d:%d failed" % (address, count))
    client.close()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3:])
