"""J1939: the arithmetic of a 29-bit identifier, and the source addresses of a database's nodes.

A parameter group (a message whose `VFrameFormat` is J1939PG) is one message from any source
address and priority; PDU1 groups also carry a destination address."""

PDU2_FORMAT = 240  # PDU formats from here on are PDU2 (broadcast): no destination address
NULL_ADDRESS = 254  # the source address of a node that has none (yet)
ADDRESS_ATTRIBUTE = "NmStationAddress"  # a node's source address in a DBC


def pdu_format(identifier):
    return (identifier >> 16) & 0xFF


def parameter_group(identifier):
    """The PGN: extended data page, data page, PDU format and, for PDU2, PDU specific (a
    PDU1 group's PDU specific byte is its destination, not part of the group)."""
    group = (identifier >> 8) & 0x3FFFF
    return group & 0x3FF00 if pdu_format(identifier) < PDU2_FORMAT else group


def source_address(identifier):
    return identifier & 0xFF


def destination_address(identifier):
    """A PDU1 group's destination address; None for PDU2."""
    return (identifier >> 8) & 0xFF if pdu_format(identifier) < PDU2_FORMAT else None


FRAME_FORMAT_ATTRIBUTE = "VFrameFormat"  # a DBC message's format: J1939PG for a group


def is_parameter_group(frame, db):
    """Whether the database DB makes FRAME (with an extended identifier) a J1939 parameter
    group: `VFrameFormat` J1939PG, given for the message or as the attribute's default,
    which canmatrix's own flag misses."""
    if not frame.arbitration_id.extended:
        return False
    if getattr(frame, "is_j1939", False):
        return True
    try:
        return str(frame.attribute(FRAME_FORMAT_ATTRIBUTE, db)) == "J1939PG"
    except Exception:  # an attribute canmatrix cannot read is no format
        return False


def station_addresses(ecus):
    """address -> node name, from the nodes' NmStationAddress (0 to 253: 254 is the null
    address, 255 every node's); the first node of an address keeps it."""
    addresses = {}
    for ecu in ecus:
        text = str(ecu.attributes.get(ADDRESS_ATTRIBUTE, "")).strip()
        if text.isdigit() and int(text) < NULL_ADDRESS:
            addresses.setdefault(int(text), ecu.name)
    return addresses


def node_addresses(frames, messages):
    """The source addresses of a database's J1939 nodes: those its nodes give
    (NmStationAddress), and each parameter group's one sender at the source address of the
    group's identifier in the database."""
    names = dict(frames[0].orvane_addresses) if frames else {}
    for message in messages:
        address = source_address(message.get("can_id", NULL_ADDRESS))
        if message.get("j1939") and message["sender"] and "," not in message["sender"] \
                and address < NULL_ADDRESS:
            names.setdefault(address, message["sender"])
    return names
