#!/usr/bin/python3
"""Writes the small generated model packs the tests run: OUT/<name>.kmodel
folders (model.onnx + metadata.json) and one bare .onnx file.

Every model only uses ONNX operators that OpenCV 4.6's importer supports. The
output is deterministic: running this twice writes identical bytes, and a test
regenerates the committed tree and compares it byte for byte.

Usage: tools/make_test_models.py OUT
"""

import json
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 11
SIDE = 299
CELLS = 13  # 299 = 13 x 23: the grid detector pools 23 x 23 pixel cells
CELL = SIDE // CELLS


def tensor(name, array):
    return numpy_helper.from_array(np.asarray(array, dtype=np.float32), name)


def shape_tensor(name, dims):
    return numpy_helper.from_array(np.asarray(dims, dtype=np.int64), name)


def save_model(path, nodes, initializers, outputs):
    """`outputs`: (name, shape) pairs."""
    graph = helper.make_graph(
        nodes,
        "kelvora-test",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        [helper.make_tensor_value_info(name, TensorProto.FLOAT, shape) for name, shape in outputs],
        initializers,
    )
    model = helper.make_model(
        graph, producer_name="kelvora-make-test-models", opset_imports=[helper.make_opsetid("", OPSET)]
    )
    model.ir_version = 7
    onnx.checker.check_model(model)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


def metadata(version, labels, outputs, nms_included=True, extra=None):
    data = {
        "version": version,
        "classLabels": labels,
        "inputName": "image",
        "inputShape": [1, 3, SIDE, SIDE],
        "channelOrder": "RGB",
        "pixelScale": 1.0 / 255.0,
        "channelBias": [0.0, 0.0, 0.0],
        "outputNames": outputs,
        "nmsIncluded": nms_included,
    }
    if extra:
        data.update(extra)
    return data


def write_kmodel(out, name, build, meta):
    folder = os.path.join(out, name + ".kmodel")
    os.makedirs(folder)
    build(os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
        json.dump(meta, f, indent=2, sort_keys=True)
        f.write("\n")


def mean_colour_nodes():
    """image -> "rgb" [1, 3]: the mean colour of the image, 0 to 1."""
    return [
        helper.make_node("GlobalAveragePool", ["image"], ["pooled"]),
        helper.make_node("Flatten", ["pooled"], ["rgb"], axis=1),
    ]


def constant_rows(name, rows):
    """Nodes that turn "rgb" into the fixed matrix `rows` (output `name`): a
    fully connected layer with zero weights whose bias holds the values, so
    the output still depends on the input and is computed at run time."""
    rows = np.asarray(rows, dtype=np.float32)
    n, c = rows.shape
    return (
        [
            helper.make_node("Gemm", ["rgb", name + "_w", name + "_b"], [name + "_flat"], transB=1),
            helper.make_node("Reshape", [name + "_flat", name + "_shape"], [name]),
        ],
        [tensor(name + "_w", np.zeros((n * c, 3))), tensor(name + "_b", rows.reshape(-1)), shape_tensor(name + "_shape", [n, c])],
    )


def fixed_detector(confidence, coordinates):
    def build(path):
        nodes = mean_colour_nodes()
        inits = []
        for name, rows in (("confidence", confidence), ("coordinates", coordinates)):
            n, i = constant_rows(name, rows)
            nodes += n
            inits += i
        save_model(path, nodes, inits, [("confidence", np.shape(confidence)), ("coordinates", np.shape(coordinates))])

    return build


def build_classifier(path):
    # Colour-keyed: "bird" rises with red over blue, "not_bird" with blue over
    # red, so a red photo reads as a bird only when channels arrive in order.
    nodes = mean_colour_nodes() + [
        helper.make_node("Gemm", ["rgb", "w", "b"], ["logits"], transB=1),
        helper.make_node("Softmax", ["logits"], ["probabilities"], axis=1),
    ]
    w = np.array([[10.0, 0.0, -10.0], [-10.0, 0.0, 10.0]])
    save_model(path, nodes, [tensor("w", w), tensor("b", [0.0, 0.0])], [("probabilities", [1, 2])])


def build_grid(path):
    # One row per 23 x 23 cell of a 13 x 13 grid. Columns subject, head, eye
    # score how red, green or blue the cell is; the box is the cell itself.
    k = 10.0
    weights = np.array(
        [[1.0, -0.5, -0.5], [-0.5, 1.0, -0.5], [-0.5, -0.5, 1.0]], dtype=np.float32
    ) * k
    nodes = [
        helper.make_node("AveragePool", ["image"], ["cells"], kernel_shape=[CELL, CELL], strides=[CELL, CELL]),
        helper.make_node("Conv", ["cells", "key_w", "key_b"], ["keyed"], kernel_shape=[1, 1]),
        helper.make_node("Sigmoid", ["keyed"], ["scores"]),
        helper.make_node("Transpose", ["scores"], ["scores_t"], perm=[0, 2, 3, 1]),
        helper.make_node("Reshape", ["scores_t", "conf_shape"], ["confidence"]),
    ] + mean_colour_nodes()
    boxes = []
    for row in range(CELLS):
        for col in range(CELLS):
            boxes.append([(col + 0.5) / CELLS, (row + 0.5) / CELLS, 1.0 / CELLS, 1.0 / CELLS])
    coord_nodes, coord_inits = constant_rows("coordinates", boxes)
    inits = [
        tensor("key_w", weights.reshape(3, 3, 1, 1)),
        tensor("key_b", [-0.5 * k] * 3),
        shape_tensor("conf_shape", [CELLS * CELLS, 3]),
    ] + coord_inits
    save_model(path, nodes + coord_nodes, inits,
               [("confidence", [CELLS * CELLS, 3]), ("coordinates", [CELLS * CELLS, 4])])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_test_models.py OUT")
    out = sys.argv[1]
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)

    write_kmodel(out, "birdness", build_classifier,
                 metadata("test-birdness-1", ["bird", "not_bird"], ["probabilities"]))
    build_classifier(os.path.join(out, "bare-birdness.onnx"))

    write_kmodel(out, "grid", build_grid,
                 metadata("test-grid-1", ["subject", "head", "eye"], ["confidence", "coordinates"], nms_included=False))

    # Subject: a strong centre box, one just under the minimum score, one at it.
    write_kmodel(out, "subject", fixed_detector(
        [[0.9], [0.1199999], [0.12]],
        [[0.5, 0.5, 0.4, 0.4], [0.2, 0.2, 0.1, 0.1], [0.8, 0.8, 0.1, 0.1]]),
        metadata("test-subject-1", ["subject"], ["confidence", "coordinates"]))
    # Head: seven head rows; the middle column is a label that is no kind.
    heads = [0.3, 0.9, 0.5, 0.2, 0.7, 0.6, 0.4]
    write_kmodel(out, "head", fixed_detector(
        [[s, 0.99, 0.0] for s in heads],
        [[0.1 + 0.1 * i, 0.5, 0.05, 0.05] for i in range(len(heads))]),
        metadata("test-head-1", ["head", "bird", "eye"], ["confidence", "coordinates"]))
    # Eye: a box over the right edge (clamped) and one too narrow to keep.
    write_kmodel(out, "eye", fixed_detector(
        [[0.5], [0.9]],
        [[0.98, 0.5, 0.2, 0.2], [0.5, 0.5, 0.004, 0.2]]),
        metadata("test-eye-1", ["eye"], ["confidence", "coordinates"]))

    # Odd variants.
    write_kmodel(out, "narrow-coordinates", fixed_detector([[0.9]], [[0.5, 0.5]]),
                 metadata("test-narrow-1", ["subject"], ["confidence", "coordinates"]))
    write_kmodel(out, "undeclared", fixed_detector([[0.1, 0.2, 0.9]], [[0.5, 0.5, 0.2, 0.2]]),
                 {"version": "current"})
    broken = os.path.join(out, "broken.kmodel")
    os.makedirs(broken)
    with open(os.path.join(broken, "model.onnx"), "wb") as f:
        f.write(b"not an ONNX model\n")
    with open(os.path.join(broken, "metadata.json"), "w", encoding="utf-8") as f:
        f.write('{"version": "test-broken-1"}\n')


if __name__ == "__main__":
    main()
