#version 330 core
// Text quad: white text whose alpha is the glyph coverage held in the canvas texture.

uniform sampler2D texDiffuse;

in vec2 textureCoordinate;

out vec4 Color;

void main()
{
    float coverage = texture(texDiffuse, textureCoordinate).r;
    Color = vec4(1.0, 1.0, 1.0, coverage);
}
