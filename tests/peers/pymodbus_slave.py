#!/usr/bin/python3
"""A Modbus slave written by others (pymodbus) serving the controller's
register map, for tests of the host's own framing against an outside stack.

    pymodbus_slave.py rtu PORT UNITS [OPTIONS]  an RTU slave on a serial port
    pymodbus_slave.py tcp UNITS [OPTIONS]       a TCP slave on the loopback

UNITS is one unit address or a list ("1,2,3"), each with the same map.
Options:
    --port P          the TCP port to bind (default: a free one)
    --latency MS      every reply goes out MS milliseconds after its request
    --late ADDR:MS    the first read starting at ADDR is answered MS late,
                      while later requests are answered as ever

Prints "ready PORT" on standard error once it serves (for TCP the port it
bound). Every register of the map holds register_value(address). A read
whose first register holds one of FAULTS is answered wrongly on purpose:
a bad checksum, from another unit, or one register short; a read outside
the map gets exception 2, and a request to another unit no answer."""

import argparse
import asyncio
import sys

from pymodbus.datastore import (ModbusServerContext, ModbusSlaveContext,
                                ModbusSparseDataBlock)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.server.async_io import (ModbusConnectedRequestHandler,
                                      ModbusSingleRequestHandler)

BAD_CRC, OTHER_UNIT, SHORT = 0xBAD1, 0xBAD2, 0xBAD3
FAULTS = {100: BAD_CRC, 101: OTHER_UNIT, 102: SHORT}


def register_value(address):
    """What the slave serves at `address`: different at every address."""
    return (address * 7 + 3) % 10000


def register_map():
    """The controller's map: the global block, units 1-15, meters 1-10."""
    addresses = list(range(0, 14))
    for unit in range(1, 16):
        addresses += range(unit * 256 + 16, unit * 256 + 46)
    for meter in range(1, 11):
        addresses += range((meter + 15) * 256, (meter + 15) * 256 + 12)
    values = {a: register_value(a) for a in addresses}
    for address, fault in FAULTS.items():
        values[address] = fault
        values[address + 1] = register_value(address + 1)
    return values


class Timing:
    """When replies go out: after the latency, or the once-late one later."""
    latency = 0.0
    late_address = None
    late_by = 0.0
    next_delay = 0.0  # of the reply being sent now


def delay_replies(handler):
    """The handler's sends, each after the delay of its reply, without
    holding up the requests that come meanwhile."""
    send_now = handler._send_

    def send_later(self, data, *addr):
        delay = Timing.next_delay
        if delay > 0:
            asyncio.get_event_loop().call_later(delay, send_now, self, data, *addr)
        else:
            send_now(self, data, *addr)

    handler._send_ = send_later


def faulty(framer):
    """The framer, answering the fault registers wrongly."""

    class Faulty(framer):
        def buildPacket(self, message):
            fault = None
            registers = getattr(message, "registers", None)
            Timing.next_delay = Timing.latency
            # The values tell the read's first address: they differ at every one.
            late = Timing.late_address
            if (message.function_code == 3 and registers and late is not None
                    and registers[0] == register_value(late)):
                Timing.next_delay = Timing.late_by
                Timing.late_address = None
            if message.function_code == 3 and registers:
                fault = registers[0]
            if fault == OTHER_UNIT:
                message.unit_id += 1
            if fault == SHORT:
                message.registers = registers[:-1]
            packet = super().buildPacket(message)
            if fault == BAD_CRC and framer is ModbusRtuFramer:
                packet = packet[:-1] + bytes([packet[-1] ^ 0x5A])
            return packet

    return Faulty


async def serve(options):
    slaves = {int(u): ModbusSlaveContext(hr=ModbusSparseDataBlock(register_map()), zero_mode=True)
              for u in options.units.split(",")}
    context = ModbusServerContext(slaves=slaves, single=False)
    if options.kind == "rtu":
        server = await StartAsyncSerialServer(
            context=context, framer=faulty(ModbusRtuFramer), port=options.where,
            baudrate=9600, ignore_missing_slaves=True, defer_start=True)
        await server.start()
        where = options.where
        forever = server.serve_forever()
    else:
        server = await StartAsyncTcpServer(
            context=context, framer=faulty(ModbusSocketFramer),
            address=("127.0.0.1", options.port), ignore_missing_slaves=True, defer_start=True,
            allow_reuse_address=True)
        forever = asyncio.ensure_future(server.serve_forever())
        while server.server is None:
            if forever.done():
                sys.exit("cannot serve on port " + str(options.port))
            await asyncio.sleep(0.01)
        where = str(server.server.sockets[0].getsockname()[1])
    print("ready " + where, file=sys.stderr, flush=True)
    await forever


def parse(argv):
    parser = argparse.ArgumentParser(prog="pymodbus_slave.py")
    parser.add_argument("kind", choices=["rtu", "tcp"])
    parser.add_argument("where", nargs="?", help="the serial port (rtu)")
    parser.add_argument("units")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--latency", type=float, default=0)
    parser.add_argument("--late", default="")
    options = parser.parse_args(argv)
    if options.kind == "rtu" and not options.where:
        parser.error("rtu needs a serial port")
    Timing.latency = options.latency / 1000
    if options.late:
        address, late_by = options.late.split(":")
        Timing.late_address, Timing.late_by = int(address), float(late_by) / 1000
    return options


if __name__ == "__main__":
    delay_replies(ModbusSingleRequestHandler)
    delay_replies(ModbusConnectedRequestHandler)
    asyncio.run(serve(parse(sys.argv[1:])))
