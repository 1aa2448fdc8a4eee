#!/usr/bin/python3
"""Converts a TensorFlow.js graph model (model.json + weight files) into an
ONNX graph that OpenCV 4.6 can import. Written for the operators of the
built-in detector; an unknown operator stops the conversion.

Layout: TF.js convolutions run on NHWC tensors with explicit transposes
around them. Every tensor here carries a permutation from its logical (TF)
axes to the axes of the ONNX tensor that holds it, so TF transposes cost
nothing and convolutions run on NCHW tensors directly. Constants are folded
in numpy.

Usage as a library: graph = convert(model_json_path) returns
(nodes, initializers, tensor_of(name) -> (onnx_name, perm, shape)).
"""

import base64
import json
import os

import numpy as np
from onnx import TensorProto, helper, numpy_helper, shape_inference

DTYPES = {"float32": np.float32, "int32": np.int32, "bool": np.bool_}


def read_weights(model_dir, manifest):
    weights = {}
    for group in manifest:
        data = b"".join(open(os.path.join(model_dir, p), "rb").read() for p in group["paths"])
        offset = 0
        for w in group["weights"]:
            shape = w["shape"]
            count = int(np.prod(shape)) if shape else 1
            q = w.get("quantization")
            if q and q["dtype"] == "float16":
                size = count * 2
                values = np.frombuffer(data[offset:offset + size], dtype="<f2").astype(np.float32)
            elif q and q["dtype"] in ("uint8", "uint16"):
                dt = np.uint8 if q["dtype"] == "uint8" else np.dtype("<u2")
                size = count * np.dtype(dt).itemsize
                raw = np.frombuffer(data[offset:offset + size], dtype=dt).astype(np.float32)
                values = raw * q["scale"] + q["min"]
            elif q:
                raise ValueError("unsupported quantization %r" % q)
            else:
                dt = np.dtype(DTYPES[w["dtype"]]).newbyteorder("<")
                size = count * dt.itemsize
                values = np.frombuffer(data[offset:offset + size], dtype=dt)
            offset += size
            weights[w["name"]] = np.array(values, dtype=DTYPES[w["dtype"]]).reshape(shape)
        if offset != len(data):
            raise ValueError("weight files hold %d bytes, manifest describes %d" % (len(data), offset))
    return weights


def attr(node, key, default=None):
    a = node.get("attr", {}).get(key)
    if a is None:
        return default
    if "b" in a:
        return a["b"]
    if "f" in a:
        return float(a["f"])
    if "i" in a:
        return int(a["i"])
    if "s" in a:
        return base64.b64decode(a["s"]).decode()
    if "list" in a:
        return [int(i) for i in a["list"].get("i", [])]
    return default


class Converter:
    def __init__(self, model_json):
        with open(model_json) as f:
            model = json.load(f)
        self.model = model
        self.consts = {k + ":0": v for k, v in read_weights(os.path.dirname(model_json), model["weightsManifest"]).items()}
        self.nodes = []
        self.inits = []
        self.tensors = {}  # TF name -> (onnx name, perm); logical axis i = physical axis perm[i]
        self.counter = 0

    def fresh(self, base):
        self.counter += 1
        return "%s__%d" % (base.replace(":", "_"), self.counter)

    def const_name(self, value, base="c"):
        name = self.fresh(base)
        self.inits.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def emit(self, op, inputs, base, n_out=1, **attrs):
        outs = [self.fresh(base) for _ in range(n_out)]
        self.nodes.append(helper.make_node(op, inputs, outs, **attrs))
        return outs if n_out > 1 else outs[0]

    def key(self, ref):
        ref = ref.lstrip("^")
        return ref if ":" in ref else ref + ":0"

    def is_const(self, ref):
        return self.key(ref) in self.consts

    def value(self, ref):
        return self.consts[self.key(ref)]

    def physical(self, ref, perm):
        """The tensor as an ONNX name whose axes follow `perm` of the logical axes."""
        k = self.key(ref)
        if k in self.consts:
            return self.const_name(np.transpose(self.consts[k], perm).astype(np.float32)
                                   if self.consts[k].dtype == np.float32 else np.transpose(self.consts[k], perm))
        name, p = self.tensors[k]
        # physical axis j of the result = logical perm[j] = current physical p[perm[j]]
        need = [p[i] for i in perm]
        if need == list(range(len(need))):
            return name
        return self.emit("Transpose", [name], "transpose", perm=need)

    def logical(self, ref, rank):
        return self.physical(ref, list(range(rank)))

    def perm_of(self, ref):
        return self.tensors[self.key(ref)][1]

    def put(self, tf_name, onnx_name, perm, index=0):
        self.tensors["%s:%d" % (tf_name, index)] = (onnx_name, list(perm))

    def convert(self):
        for node in self.model["modelTopology"]["node"]:
            op, name, inputs = node["op"], node["name"], [i for i in node.get("input", []) if not i.startswith("^")]
            if op == "Const":
                continue  # weights are in the manifest
            if op == "Placeholder":
                dims = [int(d["size"]) for d in node["attr"]["shape"]["shape"]["dim"]]
                self.input = (name, dims)
                self.put(name, name, range(len(dims)))
                continue
            if all(self.is_const(i) for i in inputs):
                self.consts[name + ":0"] = self.fold(op, node, [self.value(i) for i in inputs])
                continue
            getattr(self, "op_" + op)(node, name, inputs)

    def fold(self, op, node, v):
        if op == "SparseToDense":
            indices, shape, values, default = v
            out = np.full(shape, default, dtype=values.dtype if values.size else default.dtype)
            for idx, val in zip(indices.reshape(len(indices), -1) if indices.size else [], values.reshape(-1)):
                out[tuple(idx)] = val
            return out
        if op in ("Add", "AddV2"):
            return v[0] + v[1]
        if op == "Cast":
            return v[0].astype(np.float32 if attr(node, "DstT") == 1 else np.int32)
        if op == "Identity":
            return v[0]
        raise ValueError("cannot fold %s" % op)

    # --- operators on NHWC data ------------------------------------------
    def nchw_input(self, ref):
        return self.physical(ref, [0, 3, 1, 2])

    def op_Conv2D(self, node, name, inputs):
        if attr(node, "data_format", "NHWC") != "NHWC" or attr(node, "padding") != "VALID":
            raise ValueError("unsupported Conv2D %s" % name)
        w = self.value(inputs[1])  # H, W, I, O
        strides = attr(node, "strides")[1:3]
        dil = attr(node, "dilations", [1, 1, 1, 1])[1:3]
        out = self.emit("Conv", [self.nchw_input(inputs[0]), self.const_name(np.transpose(w, (3, 2, 0, 1)).astype(np.float32))],
                        "conv", kernel_shape=list(w.shape[:2]), strides=strides, dilations=dil)
        self.put(name, out, [0, 2, 3, 1])

    def op_MaxPool(self, node, name, inputs):
        if attr(node, "data_format", "NHWC") != "NHWC" or attr(node, "padding") != "VALID":
            raise ValueError("unsupported MaxPool %s" % name)
        out = self.emit("MaxPool", [self.nchw_input(inputs[0])], "maxpool",
                        kernel_shape=attr(node, "ksize")[1:3], strides=attr(node, "strides")[1:3])
        self.put(name, out, [0, 2, 3, 1])

    def op_ResizeBilinear(self, node, name, inputs):
        size = [int(s) for s in self.value(inputs[1])]
        mode = "align_corners" if attr(node, "align_corners") else (
            "half_pixel" if attr(node, "half_pixel_centers") else "asymmetric")
        x = self.nchw_input(inputs[0])
        n, c = self.shape_of(x)[:2]
        sizes = self.const_name(np.array([n, c] + size, dtype=np.int64))
        out = self.emit("Resize", [x, self.const_name(np.array([], dtype=np.float32)),
                                   self.const_name(np.array([], dtype=np.float32)), sizes], "resize",
                        mode="linear", coordinate_transformation_mode=mode)
        self.put(name, out, [0, 2, 3, 1])

    def graph(self, outputs):
        """The ONNX model of the nodes so far with the given (name, shape) outputs."""
        name, dims = self.input
        g = helper.make_graph(self.nodes, "converted",
                              [helper.make_tensor_value_info(name, TensorProto.FLOAT, dims)],
                              [helper.make_tensor_value_info(o, TensorProto.FLOAT, s) for o, s in outputs],
                              self.inits)
        m = helper.make_model(g, producer_name="kelvora-tfjs-to-onnx", opset_imports=[helper.make_opsetid("", 11)])
        m.ir_version = 7
        return m

    def shape_of(self, onnx_name):
        inferred = shape_inference.infer_shapes(self.graph([(onnx_name, None)]))
        for v in list(inferred.graph.value_info) + list(inferred.graph.output):
            if v.name == onnx_name:
                return [d.dim_value for d in v.type.tensor_type.shape.dim]
        raise ValueError("no shape for %s" % onnx_name)

    # --- layout-free operators --------------------------------------------
    def unary(self, name, inputs, op, **attrs):
        src, perm = self.tensors[self.key(inputs[0])]
        self.put(name, self.emit(op, [src], op.lower(), **attrs), perm)

    def op_LeakyRelu(self, node, name, inputs):
        self.unary(name, inputs, "LeakyRelu", alpha=attr(node, "alpha", 0.2))

    def op_Sigmoid(self, node, name, inputs):
        self.unary(name, inputs, "Sigmoid")

    def op_Identity(self, node, name, inputs):
        self.tensors[name + ":0"] = self.tensors[self.key(inputs[0])]

    def op_Transpose(self, node, name, inputs):
        q = [int(i) for i in self.value(inputs[1])]
        src, p = self.tensors[self.key(inputs[0])]
        self.put(name, src, [p[i] for i in q])

    def op_Add(self, node, name, inputs):
        a, b = inputs
        if self.is_const(a):
            a, b = b, a
        perm = self.perm_of(a)
        rank = len(perm)
        if self.is_const(b):
            c = self.value(b).astype(np.float32)
            c = c.reshape((1,) * (rank - c.ndim) + c.shape)
            inv = list(np.argsort(perm))
            other = self.const_name(np.transpose(c, inv))
        else:
            other = self.physical(b, self.physical_perm_for(perm))
        self.put(name, self.emit("Add", [self.tensors[self.key(a)][0], other], "add"), perm)

    op_AddV2 = op_Add

    def physical_perm_for(self, perm):
        # The logical-axes order that reproduces the physical layout `perm`.
        return [int(i) for i in np.argsort(perm)]

    def pad(self, node, name, inputs, value):
        src, perm = self.tensors[self.key(inputs[0])]
        pads = self.value(inputs[1])  # logical [rank, 2]
        inv = self.physical_perm_for(perm)
        phys = [pads[inv[j]] for j in range(len(perm))]
        onnx_pads = [int(p[0]) for p in phys] + [int(p[1]) for p in phys]
        args = [src, self.const_name(np.array(onnx_pads, dtype=np.int64))]
        if value is not None:
            args.append(self.const_name(np.array(value, dtype=np.float32)))
        self.put(name, self.emit("Pad", args, "pad", mode="constant"), perm)

    def op_Pad(self, node, name, inputs):
        self.pad(node, name, inputs, None)

    def op_PadV2(self, node, name, inputs):
        self.pad(node, name, inputs, float(self.value(inputs[2])))

    def op_ConcatV2(self, node, name, inputs):
        axis = int(self.value(inputs[-1]))
        data = inputs[:-1]
        perm = self.perm_of(data[0])
        axis = axis % len(perm)
        parts = [self.physical(d, self.physical_perm_for(perm)) for d in data]
        self.put(name, self.emit("Concat", parts, "concat", axis=perm[axis]), perm)

    def op_SplitV(self, node, name, inputs):
        sizes = [int(s) for s in self.value(inputs[1])]
        src, perm = self.tensors[self.key(inputs[0])]
        axis = int(self.value(inputs[2])) % len(perm)
        outs = self.emit("Split", [src], "split", n_out=len(sizes), axis=perm[axis], split=sizes)
        for i, o in enumerate(outs if len(sizes) > 1 else [outs]):
            self.put(name, o, perm, i)

    def op_Reshape(self, node, name, inputs):
        shape = [int(s) for s in self.value(inputs[1])]
        rank = len(self.perm_of(inputs[0]))
        src = self.logical(inputs[0], rank)
        out = self.emit("Reshape", [src, self.const_name(np.array(shape, dtype=np.int64))], "reshape")
        self.put(name, out, range(len(shape)))


def convert(model_json):
    c = Converter(model_json)
    c.convert()
    return c


# --- the built-in pack ---------------------------------------------------------
# NanoDet-g: RGB 0-1 at 416 x 416; Identity:0-2 are the class scores of the
# stride 8/16/32 levels ([1, n, 80], sigmoid), Identity_3-5 the box
# distributions ([1, n, 44]: left, top, right, bottom, 11 bins each).

NANODET_SIDE = 416
NANODET_STRIDES = (8, 16, 32)
BIRD_CLASS = 14          # COCO "bird"
SUBJECT_CLASSES = (14, 24)  # bird and the nine mammals after it
BINS = 11


def prune(nodes, outputs):
    needed, kept = set(outputs), []
    for n in reversed(nodes):
        if any(o in needed for o in n.output):
            kept.append(n)
            needed.update(n.input)
    return list(reversed(kept)), needed


def nanodet_pack(model_json):
    """Returns {artifact name: (onnx model bytes, metadata dict)}."""
    import onnx

    c = convert(model_json)
    cls = [c.physical("Identity" + ("" if i == 0 else "_%d" % i), [0, 2, 1]) for i in range(3)]  # [1, 80, n]
    reg = [c.logical("Identity_%d" % (i + 3), 3) for i in range(3)]  # [1, n, 44]
    total = sum((NANODET_SIDE // s) ** 2 for s in NANODET_STRIDES)
    i64 = lambda v: c.const_name(np.array(v, dtype=np.int64))

    scores = c.emit("Concat", cls, "scores", axis=2)  # [1, 80, total]
    lo, hi = SUBJECT_CLASSES
    subject = c.emit("Slice", [scores, i64([lo]), i64([hi]), i64([1])], "subject_classes")
    subject = c.emit("Transpose", [subject], "subject_t", perm=[0, 2, 1])
    subject = c.emit("Reshape", [subject, i64([1, 1, total, hi - lo])], "subject_4d")
    subject = c.emit("MaxPool", [subject], "subject_best", kernel_shape=[1, hi - lo], strides=[1, 1])
    c.nodes.append(helper.make_node("Reshape", [subject, i64([total, 1])], ["confidence"]))

    bird = c.emit("Slice", [scores, i64([BIRD_CLASS]), i64([BIRD_CLASS + 1]), i64([1])], "bird_class")
    bird = c.emit("Reshape", [bird, i64([1, 1, total, 1])], "bird_4d")
    bird = c.emit("MaxPool", [bird], "bird_best", kernel_shape=[total, 1], strides=[1, 1])
    bird = c.emit("Reshape", [bird, i64([1, 1])], "bird")
    negated = c.emit("Mul", [bird, c.const_name(np.array(-1.0, dtype=np.float32))], "negated")
    not_bird = c.emit("Add", [negated, c.const_name(np.array(1.0, dtype=np.float32))], "not_bird")
    c.nodes.append(helper.make_node("Concat", [bird, not_bird], ["birdness"], axis=1))

    levels = []
    for r, stride in zip(reg, NANODET_STRIDES):
        side = NANODET_SIDE // stride
        n = side * side
        x = c.emit("Reshape", [r, i64([n * 4, BINS])], "bins")
        x = c.emit("Softmax", [x], "bins_p", axis=1)
        x = c.emit("MatMul", [x, c.const_name(np.arange(BINS, dtype=np.float32).reshape(BINS, 1))], "dist")
        x = c.emit("Reshape", [x, i64([n, 4])], "dist4")
        s = stride / NANODET_SIDE
        # [left, top, right, bottom] -> [centre x, centre y, width, height]
        m = np.array([[-s / 2, 0, s, 0], [0, -s / 2, 0, s], [s / 2, 0, s, 0], [0, s / 2, 0, s]], dtype=np.float32)
        x = c.emit("MatMul", [x, c.const_name(m)], "cxcywh")
        rows, cols = np.divmod(np.arange(n), side)
        anchors = np.stack([cols * s, rows * s, np.zeros(n), np.zeros(n)], axis=1).astype(np.float32)
        levels.append(c.emit("Add", [x, c.const_name(anchors)], "boxes"))
    c.nodes.append(helper.make_node("Concat", levels, ["coordinates"], axis=0))

    meta = {
        "inputName": c.input[0],
        "inputShape": [1, 3, NANODET_SIDE, NANODET_SIDE],
        "channelOrder": "RGB",
        "pixelScale": 1.0 / 255.0,
        "channelBias": [0.0, 0.0, 0.0],
    }
    # One network with the outputs of both artifacts: each artifact holds the
    # same model.onnx and reads its own outputs, and both feed it the same
    # stretched input, so the runtime runs it once per photo.
    outputs = [("birdness", [1, 2]), ("confidence", [total, 1]), ("coordinates", [total, 4])]
    nodes, needed = prune(c.nodes, [o for o, _ in outputs])
    c.nodes, c.inits = nodes, [i for i in c.inits if i.name in needed]
    model = c.graph(outputs)
    onnx.checker.check_model(model)
    model_bytes = model.SerializeToString()
    artifacts = {}
    for name, extra in (
        ("birdness", {"classLabels": ["bird", "not_bird"], "outputNames": ["birdness"], "inputResize": "stretch"}),
        ("subject", {"classLabels": ["subject"], "outputNames": ["confidence", "coordinates"], "nmsIncluded": False}),
    ):
        artifacts[name] = (model_bytes, dict(meta, version="nanodet-g-human-models-3.0.4-" + name, **extra))
    return artifacts


def write_pack(model_json, out_dir):
    for name, (model_bytes, meta) in nanodet_pack(model_json).items():
        folder = os.path.join(out_dir, name + ".kmodel")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "model.onnx"), "wb") as f:
            f.write(model_bytes)
        with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
            json.dump(meta, f, indent=2, sort_keys=True)
            f.write("\n")


if __name__ == "__main__":
    import sys

    if len(sys.argv) != 3:
        sys.exit("usage: tfjs_to_onnx.py MODEL_JSON OUT_DIR")
    write_pack(sys.argv[1], sys.argv[2])
