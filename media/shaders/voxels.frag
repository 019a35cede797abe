#version 330 core
// The cube face's shaded colour, opaque, to colour output 0.

in vec3 faceColor;
out vec4 fragColor;

void main()
{
    fragColor = vec4(faceColor, 1.0);
}
